// Small pieces shared by the dashboard's tabs.
import { cn } from "../lib/utils";

export function Card(props: { className?: string; children: React.ReactNode }) {
  return <div className={cn("rounded-xl border border-slate-200 bg-white/90 p-5 shadow-sm", props.className)}>{props.children}</div>;
}

export function TabHeading(props: { title: string; line?: string; children?: React.ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div>
        <h2 className="text-xl font-bold text-slate-800">{props.title}</h2>
        {props.line && <p className="mt-1 text-sm text-slate-500">{props.line}</p>}
      </div>
      {props.children}
    </div>
  );
}

export function Switch(props: { checked: boolean; disabled?: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
      className={cn(
        "relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors",
        props.checked ? "bg-blue-500" : "bg-slate-300",
        props.disabled && "opacity-50",
      )}
    >
      <span className={cn("inline-block h-5 w-5 rounded-full bg-white shadow transition-transform", props.checked ? "translate-x-5" : "translate-x-0.5")} />
    </button>
  );
}
