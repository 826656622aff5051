// One deployment run: every command and wait goes through it, so that a
// cancelled run starts nothing more once its current call has come back.
import { errorText, type CommandCall } from "../lib/bridge";
import { deploymentEnded, deploymentStarted } from "../lib/deploymentActivity";

const CANCELLED: unique symbol = Symbol("deploy-cancelled");

export function isCancelled(e: unknown): boolean {
  return e === CANCELLED;
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

export type InvokeFn = (...call: CommandCall) => Promise<unknown>;
export type SleepFn = (ms: number) => Promise<void>;

export class Run {
  private cancelled = false;
  private wakers = new Set<() => void>();

  constructor(
    private readonly invokeFn: InvokeFn,
    private readonly sleepFn: SleepFn,
  ) {}

  get active(): boolean {
    return !this.cancelled;
  }

  cancel(): void {
    if (this.cancelled) return;
    this.cancelled = true;
    for (const wake of this.wakers) wake();
    this.wakers.clear();
  }

  /** Throws CANCELLED once the run is stopped. */
  check(): void {
    if (this.cancelled) throw CANCELLED;
  }

  /** A command call; rejects with its error text, or with CANCELLED if the run stopped meanwhile. */
  async call<T = unknown>(...call: CommandCall): Promise<T> {
    this.check();
    let value: unknown;
    try {
      value = await this.invokeFn(...call);
    } catch (e) {
      this.check();
      throw errorText(e);
    }
    this.check();
    return value as T;
  }

  /** Like call, but a failing command is an outcome rather than a rejection. */
  async attempt<T = unknown>(...call: CommandCall): Promise<Outcome<T>> {
    try {
      return { ok: true, value: await this.call<T>(...call) };
    } catch (e) {
      if (isCancelled(e)) throw e;
      return { ok: false, error: errorText(e) };
    }
  }

  /** A pause that ends early (with CANCELLED) when the run is stopped. */
  async wait(ms: number): Promise<void> {
    this.check();
    let wake!: () => void;
    const woken = new Promise<void>((resolve) => (wake = resolve));
    this.wakers.add(wake);
    try {
      await Promise.race([this.sleepFn(ms), woken]);
    } finally {
      this.wakers.delete(wake);
    }
    this.check();
  }
}

// Runs of every wizard instance share the install folder: a page left while a
// command was under way keeps this count up until that command has answered.
let executing = 0;
let idleWaiters: (() => void)[] = [];

export function deploymentBusy(): boolean {
  return executing > 0;
}

/** Resolves once no command of any run is under way (at once when none is). */
export function whenDeploymentIdle(): Promise<void> {
  if (executing === 0) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.push(resolve));
}

export async function holdDeployment<T>(body: () => Promise<T>): Promise<T> {
  executing++;
  deploymentStarted();
  try {
    return await body();
  } finally {
    executing--;
    deploymentEnded();
    if (executing === 0) {
      const waiters = idleWaiters;
      idleWaiters = [];
      for (const w of waiters) w();
    }
  }
}
