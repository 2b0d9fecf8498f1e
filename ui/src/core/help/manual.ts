import type { ManualLanguage, ManualTopic } from "./types";
import { EN_TOPICS } from "./topics/en";
import { JA_TOPICS } from "./topics/ja";

export const MANUAL_TOPICS: Readonly<Record<ManualLanguage, readonly ManualTopic[]>> = { en: EN_TOPICS, ja: JA_TOPICS };
