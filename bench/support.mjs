// What the benchmark scripts share: the repository's folder, their options, and the automation
// socket of the application under test (one JSON answer a line).
import { existsSync } from "node:fs";
import { connect } from "node:net";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** The value after `--name` on the command line, else `fallback`. */
export function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Connects once the socket exists (up to 300 tries, `pauseMs` apart); null when it never answers. */
export async function connectWhenReady(socket, pauseMs) {
  for (let i = 0; i < 300; i++) {
    if (existsSync(socket)) {
      const conn = await new Promise((res) => {
        const c = connect(socket, () => res(c));
        c.on("error", () => res(null));
      });
      if (conn) return conn;
    }
    await sleep(pauseMs);
  }
  return null;
}

/** Hands each JSON line the connection sends to the oldest waiter. */
export function answerInOrder(conn, waiting) {
  let buf = "";
  conn.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
}
