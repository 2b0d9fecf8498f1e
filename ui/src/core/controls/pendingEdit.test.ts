import { describe, expect, it } from "vitest";
import { createPendingEdit, type PendingEditTarget } from "./pendingEdit";

/** A field whose targets record what reached them, as "key=text". */
function field() {
  const sent: string[] = [];
  let changes = 0;
  const edit = createPendingEdit({ onChange: () => ++changes });
  const target = (key: string): PendingEditTarget => ({ key, commit: (text) => sent.push(`${key}=${text}`) });
  return { edit, target, sent, changes: () => changes };
}

const LOW = "nodes.node1.eq.0.frequencyHz";
const HIGH = "nodes.node9.eq.0.frequencyHz";

describe("pending edit", () => {
  it.each<[string, (f: ReturnType<typeof field>) => void, string[], string | null]>([
    ["Enter commits to the target it was typed for", (f) => f.edit.commit(), [`${LOW}=1234`], null],
    ["Escape drops the text", (f) => f.edit.cancel(), [], null],
    [
      "another item commits the text to the first one and shows nothing typed",
      (f) => f.edit.setTarget(f.target(HIGH)),
      [`${LOW}=1234`],
      null,
    ],
    [
      "Enter after the switch sends nothing more",
      (f) => {
        f.edit.setTarget(f.target(HIGH));
        f.edit.commit();
      },
      [`${LOW}=1234`],
      null,
    ],
    [
      "the same item with a fresh value keeps the text pending",
      (f) => f.edit.setTarget(f.target(LOW)),
      [],
      "1234",
    ],
    [
      "a committed text is not committed again when the field goes away",
      (f) => {
        f.edit.commit();
        f.edit.commit();
      },
      [`${LOW}=1234`],
      null,
    ],
  ])("%s", (_case, then, sent, shownForLow) => {
    const f = field();
    f.edit.setTarget(f.target(LOW));
    f.edit.edit("12");
    f.edit.edit("1234");
    then(f);
    expect(f.sent).toEqual(sent);
    expect(f.edit.textFor(LOW)).toBe(shownForLow);
    expect(f.edit.textFor(HIGH)).toBeNull();
  });

  it("commits through the latest target of the same key, with the value the field showed last", () => {
    const f = field();
    const seen: string[] = [];
    f.edit.setTarget({ key: LOW, commit: (t) => seen.push(`old ${t}`) });
    f.edit.edit("1234");
    f.edit.setTarget({ key: LOW, commit: (t) => seen.push(`new ${t}`) });
    f.edit.setTarget(f.target(HIGH));
    expect(seen).toEqual(["new 1234"]);
    expect(f.sent).toEqual([]);
  });

  it("text typed after the switch belongs to the new item", () => {
    const f = field();
    f.edit.setTarget(f.target(LOW));
    f.edit.edit("1234");
    f.edit.setTarget(f.target(HIGH));
    f.edit.edit("800");
    expect(f.edit.textFor(HIGH)).toBe("800");
    f.edit.commit();
    expect(f.sent).toEqual([`${LOW}=1234`, `${HIGH}=800`]);
  });

  it("a stepper takes the text of the current item only, and leaves nothing pending", () => {
    const f = field();
    expect(f.edit.take()).toBeNull();
    f.edit.setTarget(f.target(LOW));
    f.edit.edit("3,2");
    expect(f.edit.take()).toBe("3,2");
    expect(f.edit.textFor(LOW)).toBeNull();
    f.edit.commit();
    expect(f.sent).toEqual([]);
  });

  it("tells the field when what it shows changes, and cancel says whether text was pending", () => {
    const f = field();
    f.edit.setTarget(f.target(LOW));
    expect(f.edit.cancel()).toBe(false);
    expect(f.changes()).toBe(0);
    f.edit.edit("1");
    expect(f.changes()).toBe(1);
    expect(f.edit.cancel()).toBe(true);
    expect(f.changes()).toBe(2);
  });

  it("ignores typing before the field knows its target", () => {
    const f = field();
    f.edit.edit("5");
    f.edit.commit();
    expect(f.sent).toEqual([]);
  });
});
