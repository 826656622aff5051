import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// react-router ships its components as plain `forwardRef(...)` calls followed by `displayName`
// assignments, which the bundler must keep as possible side effects: Link, NavLink, Form and what
// they use stayed in the page though nothing renders them. Marking the calls pure and dropping the
// names (read only by developer tools) lets the unused ones go (about 15 kB).
function routerTreeShaking(): Plugin {
  return {
    name: "router-tree-shaking",
    apply: "build",
    transform(code, id) {
      if (!/node_modules\/react-router\/dist\/.*\.mjs$/.test(id)) return null;
      return {
        code: code
          .replace(/\b(React\d*\.(?:forwardRef|createContext|memo)\()/g, "/* @__PURE__ */ $1")
          .replace(/^[A-Za-z_$][\w$]*\.displayName = "[^"\n]*";$/gm, ""),
        map: null,
      };
    },
  };
}

// react-router publishes its production build (without the development warnings) beside the one
// its package exports; the shipped page takes it, the tests keep the warnings.
const routerProduction = fileURLToPath(new URL("./node_modules/react-router/dist/production/index.mjs", import.meta.url));

// The shell serves dist from its own scheme: absolute asset paths, so every route resolves
// them. Pages and dialogs the home page does not show are split into chunks loaded on demand.
export default defineConfig(({ command }) => ({
  base: "/",
  plugins: [react(), tailwindcss(), routerTreeShaking()],
  resolve: { alias: command === "build" ? [{ find: /^react-router$/, replacement: routerProduction }] : [] },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    modulePreload: false,
    // A few kB smaller than the default minifier.
    minify: "terser",
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
  },
}));
