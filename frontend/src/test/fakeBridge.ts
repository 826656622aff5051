// A stand-in for the window shell's injected bridge: scripted command answers,
// a record of every call, and events delivered to the page's listeners.
import type { BridgeEvent, BuiltinName, CommandName, TidewellBridge } from "../lib/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

/** A name the back end answers: a table command or a built-in, as the contract has them. */
export type KnownCommand = CommandName | BuiltinName;

export const TEST_SETTINGS: Record<string, string> = {
  CDN_BASE_URL: "https://cdn.test.invalid/ruvoza/kvztidewell/",
  WEBSITE_URL: "https://www.test.invalid",
  SUPPORT_QQ: "123456789",
  SUPPORT_QQ_LINK: "https://qq.test.invalid/chat",
  SUPPORT_WECHAT_LINK: "https://wechat.test.invalid/kf",
};

export class FakeBridge implements TidewellBridge {
  label = "main";
  settings = { ...TEST_SETTINGS };
  version = "1.2.18";
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(e: BridgeEvent) => void>>();

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: KnownCommand, handler: Handler): this;
  on(cmd: KnownCommand, value: unknown): this;
  on(cmd: KnownCommand, handler: unknown): this {
    this.handlers.set(cmd, typeof handler === "function" ? (handler as Handler) : () => handler);
    return this;
  }

  /** Answers `cmd` with the values in turn (the last one repeats); Error-free strings after "!" reject. */
  script(cmd: KnownCommand, answers: unknown[]): this {
    let i = 0;
    return this.on(cmd, () => {
      const a = answers[Math.min(i++, answers.length - 1)];
      if (typeof a === "string" && a.startsWith("!")) throw a.slice(1);
      return a;
    });
  }

  fail(cmd: KnownCommand, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  invoke(cmd: string, args: object = {}): Promise<unknown> {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    const h = this.handlers.get(cmd);
    if (!h) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(h(a));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (e: BridgeEvent) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  __emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: KnownCommand): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function installFakeBridge(): FakeBridge {
  const b = new FakeBridge();
  window.__TIDEWELL__ = b;
  return b;
}

/** A promise with its resolve/reject in hand, for holding an answer in flight. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets queued promise callbacks run (several turns of the microtask queue). */
export async function settle(turns = 20): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
}
