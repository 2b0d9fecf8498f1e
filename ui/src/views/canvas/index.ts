export { CanvasView } from "./CanvasView";
export { LibraryPanel } from "./LibraryPanel";
export { StructurePanel } from "./StructurePanel";
