import { Suspense } from "react";
import { HashRouter, useRoutes, type RouteObject } from "react-router";
import { createPortal } from "react-dom";
import { GlobalLayer } from "./components/GlobalLayer";
import { ShellLayout } from "./components/ShellLayout";
import { LAYER } from "./lib/layers";
import { lazyNamed, useAnyOnDemandWanted } from "./lib/onDemand";
import { HomePage } from "./pages/HomePage";

// The wizard and the dashboard load when first visited: the home page needs neither.
const DeployPage = lazyNamed(() => import("./pages/DeployPage").then((m) => m.DeployPage));
const DashboardPage = lazyNamed(() => import("./pages/DashboardPage").then((m) => m.DashboardRoute));
// Every toast today comes from a part loaded on demand, so the toast host comes with the first of
// them (a toast raised earlier is kept and shown when it mounts). Code the home page loads at start
// that raises toasts should render <Toaster> directly instead.
const Toaster = lazyNamed(() => import("sonner").then((m) => m.Toaster));

function ToastHost() {
  const wanted = useAnyOnDemandWanted();
  // In body, beside the dialogs: inside the card it could never rise above them.
  return wanted
    ? createPortal(
        <Suspense fallback={null}>
          {/* Usable under an open dialog too (a modal dialog turns the pointer off for the rest of the body). */}
          {/* The region's name for screen readers, in Chinese (the library's own is "Notifications"). */}
          <Toaster
            position="bottom-center"
            containerAriaLabel="通知"
            toastOptions={{ closeButtonAriaLabel: "关闭通知" }}
            style={{ zIndex: LAYER.toast, pointerEvents: "auto" }}
          />
        </Suspense>,
        document.body,
      )
    : null;
}

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <ShellLayout />,
    children: [
      { index: true, element: <HomePage /> },
      { path: "deploy", element: <Suspense fallback={null}><DeployPage /></Suspense> },
      { path: "dashboard", element: <Suspense fallback={null}><DashboardPage /></Suspense> },
    ],
  },
];

/** The pages at their paths; inside a router. */
export function AppRoutes() {
  return useRoutes(routes);
}

// The plain hash router: the data router's loaders and actions would be code the pages never use.
export function AppRoot() {
  return (
    <>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
      <GlobalLayer />
      <ToastHost />
    </>
  );
}
