// Text from outside (a child's output, an error, a reply) is bounded before the
// page keeps or shows it: one 20 MB line laid out in the log list or a toast
// freezes the window for seconds. The back end bounds its events the same way
// (src/lib/events.hpp), so a text it has cut passes here unchanged.

/** The most a log entry or a toast holds, in UTF-16 units (never more than its UTF-8 bytes). */
export const MAX_PAGE_TEXT = 4096;
// Room for the note on the full size.
const KEEP = MAX_PAGE_TEXT - 64;

/** UTF-8 size of a text, without encoding it. */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4;
        i++;
      } else n += 3;
    } else n += 3;
  }
  return n;
}

/** The text itself when short enough; else its start, an ellipsis and its full size. */
export function boundPageText(text: string): string {
  if (text.length <= MAX_PAGE_TEXT) return text;
  let cut = KEEP;
  // Never split a surrogate pair.
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut--;
  return `${text.slice(0, cut)}…（已截断，全文 ${utf8Length(text)} 字节）`;
}

/**
 * The start of a text for a panel that must stay short: its first `lines` non-blank lines, at most
 * `chars` characters of them. `cut` tells whether anything was left out.
 */
export function textExcerpt(text: string, lines = 3, chars = 200): { text: string; cut: boolean } {
  const all = text.split(/\r?\n/).filter((l) => l.trim() !== "");
  let kept = all.slice(0, lines).join("\n");
  let cut = all.length > lines;
  if (kept.length > chars) {
    // Never split a surrogate pair.
    const last = kept.charCodeAt(chars - 1);
    kept = kept.slice(0, last >= 0xd800 && last <= 0xdbff ? chars - 1 : chars);
    cut = true;
  }
  return { text: kept.trim(), cut };
}
