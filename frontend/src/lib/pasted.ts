// A key or an address copied from a web page often brings a blank or a line
// break at either end; the provider then refuses the key, or the address is not
// a URL. Both the wizard's form and the AI model page take their fields through this.

/** White space (line breaks, no-break and ideographic spaces included) removed at both ends. */
export function trimPasted(text: string): string {
  return text.trim();
}
