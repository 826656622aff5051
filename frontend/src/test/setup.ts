import { installFakeBridge } from "./fakeBridge";

// Every test starts with a bridge, as the page does in the window.
installFakeBridge();
