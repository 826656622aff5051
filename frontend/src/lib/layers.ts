// Everything that floats above the page, in stacking order: the one place z-index values live.
// Dialogs and toasts render into document.body, outside the page's card (#root), so these
// numbers compare directly with each other.
export const LAYER = {
  /** "正在初始化设备信息...": over the page, never over the title bar. */
  startupOverlay: 300,
  loginDialog: 350,
  /** The deployment wizard's own boxes (support, failure help). */
  deployDialog: 450,
  appMenu: 500,
  supportDialog: 550,
  /**
   * The one dialog that opens by itself, over whatever is open then (a failed deployment's panel,
   * say). A modal dialog turns the pointer off for everything outside it, so it is drawn on top.
   */
  updateDialog: 600,
  /** Above every dialog: a toast is often the answer to something done inside one. */
  toast: 1000,
} as const;

/**
 * Covers the card below its title bar (4 px inset + the 40 px bar), so close, minimise and drag stay
 * usable. Under a modal dialog the title bar takes the pointer again (see ShellLayout).
 */
export const PAGE_COVER = "fixed inset-x-1 bottom-1 top-11 rounded-b-2xl";
