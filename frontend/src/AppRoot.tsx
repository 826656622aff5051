import { RouterProvider, createHashRouter } from "react-router";
import { Toaster } from "sonner";
import { GlobalLayer } from "./components/GlobalLayer";
import { ShellLayout } from "./components/ShellLayout";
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
      <Toaster position="bottom-center" />
    </>
  );
}
