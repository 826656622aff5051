import { secureStore } from "./bridge";

// Stored preferences. The sign-in token is a credential: it lives in the
// back end's per-user protected store, never in the page's localStorage.
const PREF_USER_TOKEN = "tidewell_user_token";
export const PREF_TOKEN_EXPIRE_TIME = "tidewell_token_expire_time";
export const PREF_LOGIN_WAY = "tidewell_login_way";
export const PREF_AUTO_UPDATE = "tidewell_auto_update";

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function getPref(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function setPref(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A full or unavailable storage only loses the preference.
  }
}

function removePref(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to remove.
  }
}

/** `tidewell_login_way` as a decimal integer; missing or not a number counts as 0. */
export function readLoginWay(): number {
  const n = parseInt(getPref(PREF_LOGIN_WAY) ?? "", 10);
  return Number.isNaN(n) ? 0 : n;
}

/** Missing counts as on; only the exact text "0" turns automatic updates off. */
export function autoUpdateEnabled(): boolean {
  return getPref(PREF_AUTO_UPDATE) !== "0";
}

export async function readStoredToken(): Promise<string> {
  try {
    return (await secureStore.get(PREF_USER_TOKEN)) ?? "";
  } catch {
    return "";
  }
}

/** Stores the token; false when the protected store is unavailable (the session then lasts this run only). */
export async function writeStoredToken(token: string): Promise<boolean> {
  try {
    await secureStore.set(PREF_USER_TOKEN, token);
    return true;
  } catch {
    return false;
  }
}

/** Removes the three sign-in keys together. */
export async function removeSignInKeys(): Promise<void> {
  removePref(PREF_TOKEN_EXPIRE_TIME);
  removePref(PREF_LOGIN_WAY);
  // A copy left by an older build would otherwise outlive the sign-out.
  removePref(PREF_USER_TOKEN);
  try {
    await secureStore.delete(PREF_USER_TOKEN);
  } catch {
    // Store unavailable: nothing of ours is kept there either.
  }
}
