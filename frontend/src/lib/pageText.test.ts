import { describe, expect, it } from "vitest";
import { MAX_PAGE_TEXT, boundPageText, utf8Length } from "./pageText";

describe("boundPageText", () => {
  it.each([
    ["empty", ""],
    ["short", "Gateway 已停止 ✅"],
    ["exactly the bound", "x".repeat(MAX_PAGE_TEXT)],
  ])("%s text passes unchanged", (_, text) => expect(boundPageText(text)).toBe(text));

  it.each([
    ["a 2 MB line", "at Object.<anonymous> (/srv/app.js:1:1) ".repeat(52 * 1024)],
    ["one unit past the bound", "y".repeat(MAX_PAGE_TEXT + 1)],
    ["Chinese text", "错误".repeat(300000)],
    // The cut falls between the two halves of an emoji.
    ["a surrogate pair at the cut", "a".repeat(MAX_PAGE_TEXT - 65) + "😀".repeat(4000)],
  ])("%s is cut with an ellipsis and its full size", (_, text) => {
    const bounded = boundPageText(text);
    expect(bounded.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
    expect(utf8Length(bounded)).toBeLessThanOrEqual(MAX_PAGE_TEXT * 3);
    const note = `…（已截断，全文 ${new TextEncoder().encode(text).length} 字节）`;
    expect(bounded.endsWith(note)).toBe(true);
    const head = bounded.slice(0, -note.length);
    expect(text.startsWith(head)).toBe(true);
    expect(head).not.toMatch(/[\ud800-\udbff]$/);
    // Bounding twice changes nothing: a text the back end cut passes the page unchanged.
    expect(boundPageText(bounded)).toBe(bounded);
  });

  it("counts UTF-8 bytes as the encoder does", () => {
    for (const t of ["", "abc", "é", "错误", "😀", "\ud800x", "x\udc00"]) expect(utf8Length(t)).toBe(new TextEncoder().encode(t).length);
  });
});
