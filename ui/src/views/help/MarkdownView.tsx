// Renders the parsed manual tree as elements; topic text is never used as markup.
import { Fragment } from "react";
import type { InlineNode, MarkdownBlock } from "../../core/help/markdown";

function Inline({ nodes }: { nodes: InlineNode[] }) {
  return (
    <>
      {nodes.map((node, i) =>
        node.kind === "bold" ? <strong key={i}>{node.text}</strong> : node.kind === "code" ? <code key={i}>{node.text}</code> : <Fragment key={i}>{node.text}</Fragment>,
      )}
    </>
  );
}

export function MarkdownView({ blocks }: { blocks: MarkdownBlock[] }) {
  return (
    <>
      {blocks.map((block, i) => {
        switch (block.kind) {
          case "heading": {
            const Tag = (["h1", "h2", "h3"] as const)[block.level - 1];
            return <Tag key={i}><Inline nodes={block.content} /></Tag>;
          }
          case "paragraph":
            return <p key={i}><Inline nodes={block.content} /></p>;
          case "bullets":
          case "numbers": {
            const List = block.kind === "bullets" ? "ul" : "ol";
            return <List key={i}>{block.items.map((item, j) => <li key={j}><Inline nodes={item} /></li>)}</List>;
          }
          case "code":
            return <pre key={i} className="help-code" data-language={block.language || undefined}><code>{block.text}</code></pre>;
        }
      })}
    </>
  );
}
