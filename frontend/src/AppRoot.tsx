import { RouterProvider, createHashRouter } from "react-router";
import { createPortal } from "react-dom";
import { Toaster } from "sonner";
import { GlobalLayer } from "./components/GlobalLayer";
import { ShellLayout } from "./components/ShellLayout";
import { LAYER } from "./lib/layers";
import { DashboardPage } from "./pages/DashboardPage";
import { DeployPage } from "./pages/DeployPage";
import { HomePage } from "./pages/HomePage";

export const routes = [
  {
    path: "/",
    element: <ShellLayout />,
    children: [
      { index: true, element: <HomePage /> },
      { path: "deploy", element: <DeployPage /> },
      { path: "dashboard", element: <DashboardPage /> },
    ],
  },
];

const router = createHashRouter(routes);

export function AppRoot() {
  return (
    <>
      <RouterProvider router={router} />
      <GlobalLayer />
      {/* In body, beside the dialogs: inside the card it could never rise above them. */}
      {createPortal(<Toaster position="bottom-center" style={{ zIndex: LAYER.toast }} />, document.body)}
    </>
  );
}
