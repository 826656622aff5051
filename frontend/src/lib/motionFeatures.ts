import { domAnimation } from "framer-motion";

// Animations, variants, exit and tap/hover/focus gestures: all the wizard and the dialogs use.
export default domAnimation;
