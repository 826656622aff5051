// Whether a deployment is running right now, for parts of the page outside the wizard (the update
// dialog must not end the program in the middle of one). A run counts from "开始部署" until its
// success or failure panel shows, waits for the user at step 4 included; a command of a run the
// page has left counts until it has answered.
import { useSyncExternalStore } from "react";

let running = 0;
const openRuns = new Set<object>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of listeners) l();
}

function changed(by: number): void {
  running = Math.max(0, running + by);
  notify();
}

export const deploymentStarted = () => changed(1);
export const deploymentEnded = () => changed(-1);
export const deploymentRunning = () => running > 0 || openRuns.size > 0;

/** Marks the run of `owner` (a wizard) as open or ended; marking it twice changes nothing. */
export function markRunOpen(owner: object, open: boolean): void {
  if (open === openRuns.has(owner)) return;
  if (open) openRuns.add(owner);
  else openRuns.delete(owner);
  notify();
}

function onDeploymentChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useDeploymentRunning(): boolean {
  return useSyncExternalStore(onDeploymentChange, deploymentRunning);
}
