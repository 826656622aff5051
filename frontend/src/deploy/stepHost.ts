// What a step of the run needs of the wizard: its state, the logs, the reports,
// the store and the run that carries every command.
import type { DownloadHost } from "./downloadRun";
import type { WizardStore } from "./wizardDeps";
import type { AgentTimeout } from "./wizardModel";

export interface StepHost extends DownloadHost {
  store(): WizardStore;
  /** Overall progress, never lowered within a run. */
  raiseProgress(percent: number): void;
  /** The command line the installation answered, or null for the program name. */
  tidewellBin(): string | null;
  /** Shows until when a step waits on an agent command (its time-out setting from now). */
  startWait(name: AgentTimeout): void;
}
