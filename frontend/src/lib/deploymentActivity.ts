// Whether a deployment is writing right now, for parts of the page outside the wizard (the update
// dialog must not end the program in the middle of one).
import { useSyncExternalStore } from "react";

let running = 0;
const listeners = new Set<() => void>();

function changed(by: number): void {
  running = Math.max(0, running + by);
  for (const l of listeners) l();
}

export const deploymentStarted = () => changed(1);
export const deploymentEnded = () => changed(-1);
export const deploymentRunning = () => running > 0;

function onDeploymentChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useDeploymentRunning(): boolean {
  return useSyncExternalStore(onDeploymentChange, deploymentRunning);
}
