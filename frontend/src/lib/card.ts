// Apart from `cn`, so the start-up code can use it without loading tailwind-merge.

/** Covers the window's card exactly (4 px inset, 16 px corners), not the transparent margin around it. */
export const CARD_COVER = "fixed inset-1 rounded-2xl";
