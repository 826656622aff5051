/** Covers the card below its title bar (4 px inset + the 40 px bar), so close, minimise and drag stay usable. */
export const PAGE_COVER = "fixed inset-x-1 bottom-1 top-11 rounded-b-2xl";
