import { installFakeBridge } from "./fakeBridge";

// Module constants read the settings at import time, as they do in the app.
installFakeBridge();
