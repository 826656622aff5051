import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useNavigate } from "react-router";
import { Bot, FileText, FolderOpen, Plus, Rocket, Smartphone, TrendingUp } from "lucide-react";
import { appVersion } from "../lib/bridge";
import { EventCode, reportEvent } from "../lib/usageReporter";
import { OrbitShowcase } from "../components/OrbitShowcase";
import { usePageVisible } from "../lib/pageVisible";
import { createStepClock, type StepClock } from "../lib/bannerClock";
import { paintLoops } from "../lib/bannerLoops";

export const SLOGANS = [
  "🚀 让AI成为您的全能助手，解放双手，享受生活",
  "⚡ 一键部署，即刻体验智能自动化的强大力量",
  "🎯 24小时不间断工作，AI员工永不疲惫",
  "🌟 无需编程知识，人人都能拥有专属AI助手",
  "💡 智能学习您的习惯，越用越懂您的需求",
  "🔥 从重复劳动中解放，专注于更有价值的事情",
];
const SLOGAN_INTERVAL_MS = 3500;
/** The old slogan leaves in 0.5 s; then the new one enters in 0.5 s. */
const SLOGAN_SWAP_MS = 500;

/** The slogan shown at running time `ms`, how it moves and since when. */
function sloganAt(ms: number): { index: number; motion: "" | "in" | "out"; since: number } {
  const turn = Math.floor(ms / SLOGAN_INTERVAL_MS);
  if (turn === 0) return { index: 0, motion: "", since: 0 };
  const left = turn * SLOGAN_INTERVAL_MS;
  return ms - left < SLOGAN_SWAP_MS
    ? { index: (turn - 1) % SLOGANS.length, motion: "out", since: left }
    : { index: turn % SLOGANS.length, motion: "in", since: left + SLOGAN_SWAP_MS };
}

declare global {
  interface Window {
    /** The banner's clock, so a picture of the banner can be taken at a chosen moment. */
    __TIDEWELL_BANNER__?: Pick<StepClock, "hold">;
  }
}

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
  // One clock for the banner and the slogans, from 0 each time the page is shown; it stops while the
  // window is hidden and goes on from there.
  const [clock] = useState(createStepClock);
  const [slogan, setSlogan] = useState(() => sloganAt(0));
  const shown = useRef(slogan);
  const sloganBox = useRef<HTMLDivElement>(null);
  const [version, setVersion] = useState("...");

  useLayoutEffect(() => {
    const step = (ms: number) => {
      const next = sloganAt(ms);
      if (next.index !== shown.current.index || next.motion !== shown.current.motion) {
        shown.current = next;
        flushSync(() => setSlogan(next));
      }
      if (sloganBox.current) paintLoops(sloganBox.current, ms);
    };
    step(clock.now());
    const stop = clock.listen(step);
    window.__TIDEWELL_BANNER__ = clock;
    return () => {
      stop();
      if (window.__TIDEWELL_BANNER__ === clock) delete window.__TIDEWELL_BANNER__;
    };
  }, [clock]);

  useLayoutEffect(() => {
    clock.setRunning(running);
    return () => clock.setRunning(false);
  }, [clock, running]);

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
        <OrbitShowcase clock={clock} running={running} />
        {/* A layer of its own: the dots pass under the headline, which would otherwise be drawn again as
            they come and go. */}
        <div className="pointer-events-none relative z-10 flex h-full flex-col justify-center pl-10 pr-48 will-change-transform">
          <h1 className="text-[28px] font-bold leading-tight text-white">
            真正能做事的{" "}
            <span className="bg-gradient-to-r from-orange-400 to-pink-500 bg-clip-text text-transparent">AI私人助理</span>
          </h1>
          <div ref={sloganBox} className="relative mt-3 h-6 overflow-hidden">
            <p
              key={`${slogan.index}-${slogan.motion}`}
              data-loop={slogan.motion ? `slogan-${slogan.motion}` : undefined}
              data-since={slogan.since}
              className={`absolute whitespace-nowrap text-sm text-white/80 ${slogan.motion ? `tw-slogan-${slogan.motion}` : ""}`}
            >
              {SLOGANS[slogan.index]}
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
