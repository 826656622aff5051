import { useEffect, useState } from "react";
import { Check, ChevronRight, CircleAlert, Download, Loader2, Rocket, Settings, TestTube, Wrench } from "lucide-react";
import { usePlay } from "../lib/motion";
import { cn } from "../lib/utils";
import { STEP_NAMES, type StepStatus } from "./wizardModel";

const ICONS = [CircleAlert, Download, Wrench, Settings, TestTube, Rocket];
const IDLE_STEP_MS = 1200;
const IDLE_ARROW_MS = 600;

/** True while the page can be seen; the idle animation rests otherwise. */
function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || !document.hidden);
  useEffect(() => {
    const on = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return visible;
}

/** The idle highlight: a step every 1.2 s, the arrow before it 0.6 s later. */
function useIdleHighlight(active: boolean): { step: number; arrow: number } {
  const [step, setStep] = useState(0);
  const [arrow, setArrow] = useState(-1);
  const visible = usePageVisible();
  useEffect(() => {
    if (!active) {
      setStep(0);
      setArrow(-1);
      return;
    }
    if (!visible) return;
    let arrowTimer: ReturnType<typeof setTimeout> | undefined;
    let current = 0;
    setStep(0);
    const tick = setInterval(() => {
      current = (current + 1) % STEP_NAMES.length;
      const lit = current;
      setStep(lit);
      clearTimeout(arrowTimer);
      if (lit === 0) setArrow(-1);
      else arrowTimer = setTimeout(() => setArrow(lit - 1), IDLE_ARROW_MS);
    }, IDLE_STEP_MS);
    return () => {
      clearInterval(tick);
      clearTimeout(arrowTimer);
    };
  }, [active, visible]);
  return { step, arrow };
}

export function StepBar(props: { statuses: StepStatus[]; current: number; idle: boolean }) {
  const highlight = useIdleHighlight(props.idle);
  return (
    <ol className="flex items-center justify-between" data-testid="deploy-step-bar">
      {STEP_NAMES.map((name, i) => {
        const status = props.statuses[i];
        const Icon = ICONS[i];
        const lit = props.idle && highlight.step === i;
        return (
          <li key={name} className="flex items-center">
            <div className="flex w-16 flex-col items-center gap-1.5" data-testid="deploy-step" data-step={i + 1} data-status={status} data-lit={lit || undefined}>
              <div
                className={cn(
                  "flex h-10 w-10 items-center justify-center rounded-full border-2 transition-colors",
                  status === "success" && "border-green-500 bg-green-500 text-white",
                  status === "running" && "border-blue-500 bg-blue-500/15 text-blue-400",
                  status === "failed" && "border-red-500 bg-red-500/15 text-red-400",
                  status === "pending" && (lit ? "border-blue-400 text-blue-400" : "border-slate-600 text-slate-400"),
                )}
              >
                {status === "success" ? (
                  <Check className="h-5 w-5" />
                ) : status === "running" ? (
                  <Loader2 className="h-5 w-5 animate-spin" />
                ) : status === "failed" ? (
                  <CircleAlert className="h-5 w-5" />
                ) : (
                  <TurnOnce lit={lit}>
                    <Icon className="h-5 w-5" />
                  </TurnOnce>
                )}
              </div>
              <span className={cn("text-xs", i + 1 === props.current && !props.idle ? "font-semibold text-blue-400" : "text-slate-300")}>
                {name}
              </span>
            </div>
            {i < STEP_NAMES.length - 1 && (
              <ChevronRight
                data-lit={(props.idle && highlight.arrow === i) || undefined}
                className={cn(
                  "mx-1 mb-5 h-4 w-4 text-slate-400 transition-[opacity,transform] duration-300",
                  props.idle && highlight.arrow === i ? "scale-[1.2] opacity-100" : "opacity-40",
                )}
              />
            )}
          </li>
        );
      })}
    </ol>
  );
}

const TURN = { transform: ["rotate(0deg)", "rotate(360deg)"] };

/** The highlighted step's icon turns once in 0.8 s. */
function TurnOnce(props: { lit: boolean; children: React.ReactNode }) {
  const ref = usePlay<HTMLSpanElement>(TURN, { duration: 0.8 }, props.lit);
  return (
    <span ref={ref} className="flex">
      {props.children}
    </span>
  );
}
