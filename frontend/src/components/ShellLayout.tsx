import { Suspense, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Outlet, useLocation, useNavigate } from "react-router";
import { BookOpen, Globe, Headphones, LogIn, LogOut, Menu, Minus, RefreshCw, Square, X } from "lucide-react";
import { minimizeWindow, openUrl, toggleMaximize } from "../lib/bridge";
import { closeApp, isDeployed } from "../lib/appShell";
import { EventCode, reportEvent } from "../lib/usageReporter";
import { lazyNamed, useWantedOnce } from "../lib/onDemand";
import { clsx } from "clsx";
import { LAYER } from "../lib/layers";
import { MAKER_SITE, useAppStore } from "../stores/appStore";
import { useUpdateCoverShown } from "../stores/updateStore";
import { AppLogo } from "./AppLogo";
import { DeviceNotice } from "./DeviceNotice";

// Loads when first opened.
const SupportDialog = lazyNamed(() => import("./SupportDialog").then((m) => m.SupportDialog));

const ignore = () => {};

export function ShellLayout() {
  const navigate = useNavigate();
  const location = useLocation();
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuFromKeyboard, setMenuFromKeyboard] = useState(false);
  const [menuPos, setMenuPos] = useState({ top: 0, right: 0 });
  const [supportOpen, setSupportOpen] = useState(false);
  const supportWanted = useWantedOnce(supportOpen);
  const menuButton = useRef<HTMLButtonElement>(null);
  const pathRef = useRef(location.pathname);
  pathRef.current = location.pathname;
  // The router hands out a new navigate function on every move; the check below must not rerun.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  // The update dialog leaves the title bar uncovered for the window's buttons; what would open
  // something behind it waits.
  const updateCover = useUpdateCoverShown();

  useEffect(() => {
    if (updateCover) setMenuOpen(false);
  }, [updateCover]);

  // Once per page load: a deployed machine goes straight to the dashboard,
  // unless the user has already left the home page.
  useEffect(() => {
    let live = true;
    void isDeployed().then((deployed) => {
      if (live && deployed && pathRef.current === "/") navigateRef.current("/dashboard", { replace: true });
    });
    return () => {
      live = false;
    };
  }, []);

  const openSupport = () => {
    reportEvent(EventCode.OPEN_CUSTOMER_SERVICE);
    setSupportOpen(true);
  };

  const toggleMenu = (e: React.MouseEvent) => {
    // A click with no pointer behind it (detail 0) came from Enter or Space.
    setMenuFromKeyboard(e.detail === 0);
    if (!menuOpen && menuButton.current) {
      const r = menuButton.current.getBoundingClientRect();
      setMenuPos({ top: r.bottom + 8, right: window.innerWidth - r.right });
    }
    setMenuOpen((o) => !o);
  };

  return (
    <div className="flex h-full w-full flex-col bg-gradient-to-br from-slate-50 via-white to-blue-50 text-slate-800">
      {/* A modal dialog turns the pointer off for the whole body; the bar keeps it where no cover lies over it. */}
      <header
        data-tidewell-drag-region=""
        className="pointer-events-auto flex h-10 shrink-0 select-none items-center justify-between border-b border-slate-200/70 bg-black/[0.04] pl-3 pr-1"
      >
        <div className="pointer-events-none flex items-center gap-2">
          <AppLogo size={32} />
          <span className="text-sm font-semibold text-slate-700">Tidewell本地部署工具</span>
        </div>
        <div data-tidewell-drag-region="" className="flex items-center gap-0.5">
          <TitleButton label="在线客服" disabled={updateCover} onClick={openSupport}>
            <Headphones className="h-4 w-4" />
          </TitleButton>
          <TitleButton label="菜单" disabled={updateCover} onClick={toggleMenu} buttonRef={menuButton}>
            <Menu className="h-4 w-4" />
          </TitleButton>
          <TitleButton label="最小化" onClick={() => void minimizeWindow().catch(ignore)}>
            <Minus className="h-4 w-4" />
          </TitleButton>
          <TitleButton label="最大化" onClick={() => void toggleMaximize().catch(ignore)}>
            <Square className="h-3.5 w-3.5" />
          </TitleButton>
          <TitleButton label="关闭" danger onClick={() => void closeApp()}>
            <X className="h-4 w-4" />
          </TitleButton>
        </div>
      </header>
      <DeviceNotice />

      <main className="relative min-h-0 flex-1 overflow-y-auto">
        <Outlet />
      </main>

      {menuOpen && (
        <AppMenu
          top={menuPos.top}
          right={menuPos.right}
          anchor={menuButton}
          takeFocus={menuFromKeyboard}
          onClose={() => setMenuOpen(false)}
          onSupport={openSupport}
          onRedeploy={() => navigate("/deploy")}
        />
      )}
      {supportWanted && (
        <Suspense fallback={null}>
          <SupportDialog open={supportOpen} onClose={() => setSupportOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}

function TitleButton(props: {
  label: string;
  danger?: boolean;
  disabled?: boolean;
  onClick: (e: React.MouseEvent) => void;
  buttonRef?: React.Ref<HTMLButtonElement>;
  children: React.ReactNode;
}) {
  return (
    <button
      ref={props.buttonRef}
      type="button"
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
      className={clsx(
        "flex h-8 w-9 items-center justify-center rounded-md text-slate-600 transition-colors disabled:cursor-not-allowed disabled:opacity-40",
        props.disabled ? "" : props.danger ? "hover:bg-red-500 hover:text-white" : "hover:bg-black/10",
      )}
    >
      {props.children}
    </button>
  );
}

function AppMenu(props: {
  top: number;
  right: number;
  anchor: React.RefObject<HTMLButtonElement | null>;
  takeFocus: boolean;
  onClose: () => void;
  onSupport: () => void;
  onRedeploy: () => void;
}) {
  const { onClose, anchor } = props;
  const ref = useRef<HTMLDivElement>(null);
  const isLoggedIn = useAppStore((s) => s.isLoggedIn);
  const logout = useAppStore((s) => s.logout);
  const setShowLoginDialog = useAppStore((s) => s.setShowLoginDialog);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || props.anchor.current?.contains(t)) return;
      onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose, props.anchor]);

  const items = () => [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  useEffect(() => {
    if (props.takeFocus) items()[0]?.focus();
  }, [props.takeFocus]);

  // Escape closes it and gives the focus back to its button; the arrow keys move between entries.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
        anchor.current?.focus();
      } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && ref.current?.contains(document.activeElement)) {
        e.preventDefault();
        const all = items();
        const at = all.indexOf(document.activeElement as HTMLElement);
        all[(at + (e.key === "ArrowDown" ? 1 : all.length - 1)) % all.length]?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose, anchor]);

  const entry = (action: () => void) => () => {
    onClose();
    action();
  };
  const open = (url: string) => void (url ? openUrl(url).catch(ignore) : undefined);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      style={{ top: props.top, right: props.right, zIndex: LAYER.appMenu }}
      className="fixed w-48 overflow-hidden rounded-xl border border-slate-200 bg-white py-1.5 text-sm text-slate-700 shadow-xl"
    >
      <MenuItem icon={Headphones} label="在线客服" onClick={entry(props.onSupport)} />
      <MenuItem
        icon={BookOpen}
        label="使用教程"
        onClick={entry(() => {
          reportEvent(EventCode.OPEN_GUIDE);
          open(MAKER_SITE.guide);
        })}
      />
      <MenuItem
        icon={Globe}
        label="官方网站"
        onClick={entry(() => {
          reportEvent(EventCode.OPEN_WEBSITE);
          open(MAKER_SITE.website);
        })}
      />
      <div className="my-1.5 h-px bg-slate-100" role="separator" />
      <MenuItem
        icon={RefreshCw}
        label="重新部署"
        onClick={entry(() => {
          reportEvent(EventCode.REDEPLOY);
          props.onRedeploy();
        })}
      />
      {isLoggedIn ? (
        <MenuItem
          icon={LogOut}
          label="退出登录"
          onClick={entry(() => {
            reportEvent(EventCode.LOGOUT);
            logout();
          })}
        />
      ) : (
        <MenuItem icon={LogIn} label="登录" onClick={entry(() => setShowLoginDialog(true))} />
      )}
      <MenuItem icon={LogOut} label="退出" danger onClick={entry(() => void closeApp())} />
    </div>,
    document.body,
  );
}

function MenuItem(props: {
  icon: React.ComponentType<{ className?: string }>;
  label: string;
  danger?: boolean;
  onClick: () => void;
}) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      role="menuitem"
      onClick={props.onClick}
      className={clsx(
        "flex w-full items-center gap-2.5 px-4 py-2 text-left transition-colors",
        props.danger ? "text-red-500 hover:bg-red-50" : "hover:bg-slate-50",
      )}
    >
      <Icon className="h-4 w-4 shrink-0" />
      <span>{props.label}</span>
    </button>
  );
}
