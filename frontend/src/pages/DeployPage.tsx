import { DeployWizard } from "../deploy/DeployWizard";

// The route "deploy": the deployment wizard.
export function DeployPage() {
  return <DeployWizard />;
}

export default DeployPage;
