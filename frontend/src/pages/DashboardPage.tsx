// The control panel shown once Tidewell is deployed. The page only draws: the
// work lives in src/dashboard's controllers, created on mount and disposed on
// unmount (every timer with them).
import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { AlertTriangle, ChevronRight, HelpCircle, Home, ScrollText, Settings, Sparkles } from "lucide-react";
import { cn } from "../lib/utils";
import { AiModelTab } from "../dashboard/AiModelTab";
import { ConfigTab } from "../dashboard/ConfigTab";
import { DashboardController, TABS, type DashboardTab, linkedTab } from "../dashboard/dashboardController";
import type { GatewayStatus } from "../dashboard/gatewayController";
import { HelpTab } from "../dashboard/HelpTab";
import { HomeTab } from "../dashboard/HomeTab";
import { LogsTab } from "../dashboard/LogsTab";
import { useObservable } from "../dashboard/useObservable";

const TAB_ICONS: Record<DashboardTab, React.ComponentType<{ className?: string }>> = {
  home: Home,
  aimodel: Sparkles,
  config: Settings,
  logs: ScrollText,
  help: HelpCircle,
};

/** The page at its route: a link may name the tab to open on (a DashboardLink as the router's state). */
export function DashboardRoute() {
  return <DashboardPage tab={linkedTab(useLocation().state)} />;
}

export function DashboardPage(props: { tab?: DashboardTab }) {
  const [dash, setDash] = useState<DashboardController | null>(null);
  // The tab to open on; later changes of the prop do not make a new page.
  const [openingTab] = useState(props.tab ?? "home");
  useEffect(() => {
    const d = new DashboardController(undefined, undefined, openingTab);
    void d.start();
    setDash(d);
    return () => d.dispose();
  }, [openingTab]);
  return (
    <div className="flex h-full flex-col" data-page="dashboard">
      {dash && <Dashboard dash={dash} />}
    </div>
  );
}

export default DashboardPage;

const STATUS_TEXT: Record<GatewayStatus, string> = {
  running: "Tidewell 运行中",
  loading: "Tidewell 检测中...",
  stopped: "Tidewell 已停止",
};

const CONFIG_UNREADABLE = "配置文件无法读取";

function Dashboard({ dash }: { dash: DashboardController }) {
  const { tab } = useObservable(dash);
  const status = useObservable(dash.gateway, (s) => s.status);
  const configError = useObservable(dash.gateway, (s) => s.configError);
  return (
    <>
      <div className="flex h-11 shrink-0 items-center justify-between border-b border-slate-200 bg-white/70 px-5">
        <p className="text-sm font-medium text-slate-700">Tidewell 您的全能AI私人助理，24小时工作！</p>
        <div className="flex items-center gap-3 text-xs">
          {configError !== null && (
            <p className="flex items-center gap-1 font-medium text-red-600" data-config-error="" title={configError}>
              <AlertTriangle className="h-3.5 w-3.5" aria-hidden="true" />
              {CONFIG_UNREADABLE}
            </p>
          )}
          <p className="flex items-center gap-2 text-slate-600" data-gateway-status={status}>
            <StatusDot status={status} />
            {STATUS_TEXT[status]}
          </p>
        </div>
      </div>
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-40 shrink-0 flex-col gap-1 border-r border-slate-200 bg-white/50 p-3">
          {TABS.map((t) => {
            const Icon = TAB_ICONS[t.id];
            const selected = t.id === tab;
            return (
              <button
                key={t.id}
                type="button"
                data-dashboard-tab={t.id}
                aria-current={selected ? "page" : undefined}
                onClick={() => dash.setTab(t.id)}
                className={cn(
                  "flex items-center gap-2 rounded-lg px-3 py-2 text-sm transition-colors",
                  selected ? "bg-blue-500 font-medium text-white" : "text-slate-600 hover:bg-slate-100",
                )}
              >
                <Icon className="h-4 w-4" />
                <span className="flex-1 text-left">{t.label}</span>
                {selected && <ChevronRight className="h-4 w-4" />}
              </button>
            );
          })}
        </nav>
        <div className="min-h-0 flex-1 overflow-y-auto bg-white p-6">
          {tab === "home" && <HomeTab dash={dash} />}
          {tab === "aimodel" && <AiModelTab model={dash.aiModel} />}
          {tab === "config" && <ConfigTab config={dash.config} />}
          {tab === "logs" && <LogsTab dash={dash} />}
          {tab === "help" && <HelpTab dash={dash} />}
        </div>
      </div>
    </>
  );
}

// The pulse runs a few rounds, not forever: an idle window must not keep the machine busy.
function StatusDot({ status }: { status: GatewayStatus }) {
  return (
    <span
      className={cn(
        "h-2.5 w-2.5 rounded-full",
        status === "running" && "bg-green-500 [animation:pulse_2s_ease-in-out_3]",
        status === "loading" && "animate-pulse bg-yellow-400",
        status === "stopped" && "bg-slate-400",
      )}
    />
  );
}
