import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/** Covers the window's card exactly (4 px inset, 16 px corners), not the transparent margin around it. */
export const CARD_COVER = "fixed inset-1 rounded-2xl";
