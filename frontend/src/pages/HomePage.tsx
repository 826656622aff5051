import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { Bot, FileText, FolderOpen, Plus, Rocket, Smartphone, TrendingUp } from "lucide-react";
import { appVersion } from "../lib/bridge";
import { EventCode, reportEvent } from "../lib/usageReporter";
import { OrbitShowcase } from "../components/OrbitShowcase";
import { usePageVisible } from "../lib/pageVisible";

export const SLOGANS = [
  "🚀 让AI成为您的全能助手，解放双手，享受生活",
  "⚡ 一键部署，即刻体验智能自动化的强大力量",
  "🎯 24小时不间断工作，AI员工永不疲惫",
  "🌟 无需编程知识，人人都能拥有专属AI助手",
  "💡 智能学习您的习惯，越用越懂您的需求",
  "🔥 从重复劳动中解放，专注于更有价值的事情",
];
export const SLOGAN_INTERVAL_MS = 3500;
/** The old slogan leaves in 0.5 s; then the new one enters in 0.5 s. */
export const SLOGAN_SWAP_MS = 500;

const CARDS = [
  { title: "自动操作电脑", icon: Bot, tint: "bg-blue-50 text-blue-500" },
  { title: "浏览网页生成简报", icon: FileText, tint: "bg-purple-50 text-purple-500" },
  { title: "跟踪行情趋势", icon: TrendingUp, tint: "bg-green-50 text-green-500" },
  { title: "归纳整理文件", icon: FolderOpen, tint: "bg-amber-50 text-amber-500" },
  { title: "手机远程指挥电脑", icon: Smartphone, tint: "bg-pink-50 text-pink-500" },
  { title: "更多场景挖掘", icon: Plus, tint: "bg-slate-100 text-slate-500" },
];

export function HomePage() {
  const navigate = useNavigate();
  const running = usePageVisible();
  const [slogan, setSlogan] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [swapped, setSwapped] = useState(false);
  const [version, setVersion] = useState("...");

  // Stopped while the window is hidden; a slogan caught leaving is swapped at once.
  useEffect(() => {
    if (!running) return;
    let swap: ReturnType<typeof setTimeout> | undefined;
    const next = () => {
      setLeaving(false);
      setSwapped(true);
      setSlogan((i) => (i + 1) % SLOGANS.length);
    };
    const t = setInterval(() => {
      setLeaving(true);
      swap = setTimeout(() => {
        swap = undefined;
        next();
      }, SLOGAN_SWAP_MS);
    }, SLOGAN_INTERVAL_MS);
    return () => {
      clearInterval(t);
      if (swap !== undefined) {
        clearTimeout(swap);
        next();
      }
    };
  }, [running]);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion("unknown"),
    );
    return () => {
      live = false;
    };
  }, []);

  const start = () => {
    reportEvent(EventCode.ENTER_DEPLOY);
    navigate("/deploy");
  };

  return (
    <div className="flex min-h-full flex-col">
      <section className="relative h-48 shrink-0 overflow-hidden">
        <OrbitShowcase />
        <div className="pointer-events-none relative z-10 flex h-full flex-col justify-center pl-10 pr-48">
          <h1 className="text-[28px] font-bold leading-tight text-white">
            真正能做事的{" "}
            <span className="bg-gradient-to-r from-orange-400 to-pink-500 bg-clip-text text-transparent">AI私人助理</span>
          </h1>
          <div className="relative mt-3 h-6 overflow-hidden">
            <p
              key={slogan}
              className={`absolute whitespace-nowrap text-sm text-white/80 ${leaving ? "tw-slogan-out" : swapped ? "tw-slogan-in" : ""}`}
            >
              {SLOGANS[slogan]}
            </p>
          </div>
        </div>
      </section>

      <section className="grid grid-cols-3 gap-3 px-8 pt-5">
        {CARDS.map(({ title, icon: Icon, tint }) => (
          <div
            key={title}
            className="flex items-center gap-3 rounded-xl border border-slate-100 bg-white px-4 py-5 shadow-sm"
          >
            <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${tint}`}>
              <Icon className="h-5 w-5" />
            </div>
            <span className="text-sm font-medium text-slate-700">{title}</span>
          </div>
        ))}
      </section>

      <div className="flex flex-1 items-center justify-center py-6">
        <button
          type="button"
          onClick={start}
          className="flex items-center gap-2 rounded-full bg-gradient-to-r from-blue-500 to-indigo-600 px-12 py-3.5 text-lg font-semibold text-white shadow-lg shadow-blue-500/30 transition-transform hover:scale-[1.03] active:scale-[0.97]"
        >
          <Rocket className="h-5 w-5" />
          点击开始部署
        </button>
      </div>

      <footer className="pb-3 text-center text-xs text-slate-400">版本: V{version}</footer>
    </div>
  );
}
