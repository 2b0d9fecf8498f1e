// The About dialog's states and its own texts; the licence and notices
// themselves come from the build.
import type { ManualLanguage } from "./types";

export type AboutState = "about" | "eula" | "licenses";

export const ABOUT_TITLES: Record<AboutState, Record<ManualLanguage, string>> = {
  about: { en: "About Corvana", ja: "About Corvana" },
  eula: { en: "End User License Agreement", ja: "エンドユーザー使用許諾契約書" },
  licenses: { en: "Third-Party Licenses", ja: "Third-Party Licenses" },
};

export const ABOUT_DESCRIPTION = "A loudspeaker processor for Linux: crossovers, EQ, delay and FIR filtering with measurement, by the Corvana developers.";
export const ABOUT_RIGHTS = "Copyright © the Corvana developers. Free software under the GNU General Public License, version 3 or later.";
export const ABOUT_BUNDLED_NOTE = "Application and bundled components are subject to their respective license terms.";

export function aboutVersionLine(appVersion: string | undefined, buildNumber: string | undefined): string {
  return `Corvana ${appVersion || "?"} (build ${buildNumber || "?"})`;
}

// A plain-language summary; the licence text that follows is what binds.
const PREAMBLE: Record<ManualLanguage, string> = {
  en: [
    "Corvana is free software. You may use it for any purpose, study and change its source code, and give copies to others, with or without changes, under the GNU General Public License, version 3 or (at your option) any later version, reproduced below.",
    "",
    "In plain words:",
    "- You need not accept this licence to run Corvana; it governs copying, changing and passing the program on.",
    "- If you pass Corvana or a changed version on, you must pass it on under the same licence and make its complete source code available to those who receive it.",
    "- Corvana comes with NO WARRANTY, to the extent permitted by law. It drives amplifiers and loudspeakers: check levels, crossovers and routing before you play sound through real equipment.",
    "- Components bundled with Corvana keep their own licences; see Third-Party Licenses.",
    "",
    "This summary does not replace the licence. Where they differ, the licence text below applies.",
  ].join("\n"),
  ja: [
    "Corvana はフリーソフトウェアです。GNU 一般公衆利用許諾書（GNU General Public License）バージョン 3、または（任意で）それ以降のバージョンの条件の下で、目的を問わず使用し、ソースコードを調べて改変し、改変の有無にかかわらず複製を他者に配布することができます。許諾書の原文を以下に掲載します。",
    "",
    "要点：",
    "- Corvana を実行するだけなら、この許諾書に同意する必要はありません。許諾書は、プログラムの複製・改変・再配布について定めるものです。",
    "- Corvana またはその改変版を配布する場合は、同じ許諾書の下で配布し、受け取る人が完全なソースコードを入手できるようにしなければなりません。",
    "- Corvana は、法律で認められる範囲で、一切の保証なしに提供されます。Corvana はアンプとスピーカーを駆動します。実機で音を出す前に、レベル、クロスオーバー、ルーティングを必ず確認してください。",
    "- Corvana に同梱されるコンポーネントには、それぞれのライセンスが適用されます。「Third-Party Licenses」を参照してください。",
    "",
    "この要約は許諾書に代わるものではありません。両者が異なる場合は、以下の英語の許諾書原文が優先します。",
  ].join("\n"),
};

export function eulaText(language: ManualLanguage, licence: string): string {
  return `${PREAMBLE[language]}\n\n${"-".repeat(72)}\n\n${licence.trim()}\n`;
}
