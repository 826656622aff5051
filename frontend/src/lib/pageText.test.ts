import { describe, expect, it } from "vitest";
import { MAX_PAGE_TEXT, boundPageText, textExcerpt, utf8Length } from "./pageText";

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

describe("textExcerpt", () => {
  it.each([
    ["a short text", "onboard 失败: 401", { text: "onboard 失败: 401", cut: false }],
    ["three lines", "a\nb\nc", { text: "a\nb\nc", cut: false }],
    ["a fourth line", "a\nb\nc\nd", { text: "a\nb\nc", cut: true }],
    ["blank lines do not count", "a\n\n  \nb\r\n\nc", { text: "a\nb\nc", cut: false }],
    ["one long line", "x".repeat(500), { text: "x".repeat(200), cut: true }],
    // The cut falls between the two halves of an emoji.
    ["a surrogate pair at the cut", "a".repeat(199) + "😀😀", { text: "a".repeat(199), cut: true }],
  ])("%s", (_, text, want) => expect(textExcerpt(text)).toEqual(want));
});
