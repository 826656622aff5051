import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import {
  Calendar,
  Cloud,
  Code,
  Database,
  Download,
  FileText,
  FolderOpen,
  Globe,
  Image,
  Mail,
  Music,
  Newspaper,
  Smartphone,
  Trash2,
  TrendingUp,
  Video,
  type LucideIcon,
} from "lucide-react";
import { ORBIT_RADII, bannerAt, labelAngle, labelPosition, orbitAssignment, type BannerState } from "../lib/orbit";
import { paintLoops } from "../lib/bannerLoops";
import type { StepClock } from "../lib/bannerClock";

interface OrbitLabel {
  label: string;
  icon: LucideIcon;
  gradient: string;
  color: string;
}

export const ORBIT_LABELS: OrbitLabel[] = [
  { label: "自动安装软件", icon: Download, gradient: "from-blue-500 to-cyan-500", color: "#3b82f6" },
  { label: "智能卸载软件", icon: Trash2, gradient: "from-purple-500 to-pink-500", color: "#a855f7" },
  { label: "实时查看股票行情", icon: TrendingUp, gradient: "from-green-500 to-emerald-500", color: "#22c55e" },
  { label: "跟踪新闻热点", icon: Newspaper, gradient: "from-orange-500 to-red-500", color: "#f97316" },
  { label: "批量发送邮件", icon: Mail, gradient: "from-blue-500 to-indigo-500", color: "#6366f1" },
  { label: "整理桌面文件", icon: FolderOpen, gradient: "from-yellow-500 to-orange-500", color: "#eab308" },
  { label: "手机远程控制", icon: Smartphone, gradient: "from-pink-500 to-rose-500", color: "#ec4899" },
  { label: "自动浏览网页", icon: Globe, gradient: "from-cyan-500 to-blue-500", color: "#06b6d4" },
  { label: "生成工作简报", icon: FileText, gradient: "from-indigo-500 to-purple-500", color: "#8b5cf6" },
  { label: "日程智能提醒", icon: Calendar, gradient: "from-red-500 to-pink-500", color: "#ef4444" },
  { label: "批量处理图片", icon: Image, gradient: "from-purple-500 to-indigo-500", color: "#a855f7" },
  { label: "自动归类音乐", icon: Music, gradient: "from-green-500 to-teal-500", color: "#14b8a6" },
  { label: "视频格式转换", icon: Video, gradient: "from-blue-500 to-purple-500", color: "#3b82f6" },
  { label: "代码自动部署", icon: Code, gradient: "from-orange-500 to-red-500", color: "#f97316" },
  { label: "数据备份管理", icon: Database, gradient: "from-teal-500 to-cyan-500", color: "#14b8a6" },
  { label: "云端文件同步", icon: Cloud, gradient: "from-sky-500 to-blue-500", color: "#0ea5e9" },
];

// Direction of the flash lines: 250 px right, 120 px up.
const FLASH_LENGTH = Math.hypot(250, 120);
const FLASH_ANGLE = (Math.atan2(-120, 250) * 180) / Math.PI;

const same = (a: BannerState, b: BannerState) =>
  a.featured === b.featured &&
  a.card === b.card &&
  a.cardMotion === b.cardMotion &&
  a.flashing === b.flashing &&
  a.pulseSince.every((p, i) => p === b.pulseSince[i]);

/** The banner's animated background; `clock` is the home page's step clock, `running` whether it turns. */
export function OrbitShowcase({ clock, running }: { clock: StepClock; running: boolean }) {
  const assignment = useMemo(() => orbitAssignment(ORBIT_LABELS.length), []);
  const streakLeft = useMemo(() => [Math.random() * 100, Math.random() * 100], []);
  const [state, setState] = useState(() => bannerAt(clock.now(), assignment));
  const shown = useRef(state);
  const root = useRef<HTMLDivElement>(null);

  // Every step: React hears only when the featured label, the card, the flash or a pulse changes; the
  // loops are then set for the step, in the same task, so the step makes one frame.
  useLayoutEffect(() => {
    const step = (ms: number) => {
      const next = bannerAt(ms, assignment);
      if (!same(next, shown.current)) {
        shown.current = next;
        flushSync(() => setState(next));
      }
      if (root.current) paintLoops(root.current, ms);
    };
    step(clock.now());
    return clock.listen(step);
  }, [clock, assignment]);

  const { featured, card, cardMotion, cardSince, flashing, pulseSince } = state;
  const current = ORBIT_LABELS[card];
  const CurrentIcon = current.icon;
  const flashAt = (i: number) => {
    const { orbit, k, n } = assignment[i];
    return labelPosition(labelAngle(state.flashRotation, k, n), ORBIT_RADII[orbit]);
  };

  // Every dot turns on its own, in small steps, so a step moves only the dots' own layers; a hidden dot
  // stays mounted to keep its place in the turn. Elements marked data-loop are set by the clock
  // (lib/bannerLoops.ts); their classes name the loop.
  return (
    <div
      ref={root}
      className="absolute inset-0 overflow-hidden bg-gradient-to-br from-slate-900 via-indigo-950 to-slate-900"
      aria-hidden="true"
      data-paused={running ? undefined : ""}
    >
      <div
        className="absolute inset-0 opacity-10"
        style={{
          backgroundImage:
            "linear-gradient(to right, #ffffff 0.5px, transparent 0.5px), linear-gradient(to bottom, #ffffff 0.5px, transparent 0.5px)",
          backgroundSize: "40px 40px",
        }}
      />
      {streakLeft.map((left, i) => (
        <div
          key={i}
          data-loop="streak"
          data-delay={i * 4000}
          className="tw-streak absolute top-0 h-20 w-1 rounded-full bg-gradient-to-b from-transparent via-cyan-300 to-transparent"
          style={{ left: `${left}%` }}
        />
      ))}

      <div className="absolute left-1/2 top-1/2 h-0 w-0">
        <div
          className="absolute h-72 w-72 -translate-x-1/2 -translate-y-1/2 rounded-full"
          style={{ background: "radial-gradient(circle, rgba(99,102,241,0.35) 0%, rgba(99,102,241,0) 65%)" }}
        />
        {ORBIT_RADII.map((r) => (
          <div
            key={r}
            className="absolute rounded-full border border-white/10"
            style={{ width: r * 2, height: r * 2, left: -r, top: -r }}
          />
        ))}
        {ORBIT_LABELS.map((item, i) => {
          const { orbit, k, n } = assignment[i];
          const since = i !== featured ? pulseSince[i] : null;
          return (
            <div key={item.label} className="absolute left-0 top-0" style={{ transform: `rotate(${labelAngle(0, k, n)}deg)` }}>
              <div data-loop="orbit" className="tw-orbit-turn absolute left-0 top-0">
                <div className="absolute top-0" style={{ left: ORBIT_RADII[orbit], visibility: i === featured ? "hidden" : undefined }}>
                  {since !== null && (
                    <div
                      data-loop="ripple"
                      data-since={since}
                      className="tw-ripple absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full"
                      style={{ backgroundColor: item.color }}
                    />
                  )}
                  <div
                    key={since === null ? "still" : `pulse-${since}`}
                    data-loop={since === null ? undefined : "pulse"}
                    data-since={since ?? undefined}
                    className={`absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full ${since === null ? "" : "tw-pulse"}`}
                    style={{ backgroundColor: item.color, boxShadow: `0 0 10px ${item.color}` }}
                  />
                </div>
              </div>
            </div>
          );
        })}
        {flashing !== null && (
          <FlashLines key={state.flashSince} at={flashAt(flashing)} color={ORBIT_LABELS[flashing].color} since={state.flashSince} />
        )}
      </div>

      <div className="absolute right-12 top-8 h-24 w-24">
        <div
          key={`${card}-${cardMotion}`}
          data-loop={cardMotion ? `card-${cardMotion}` : undefined}
          data-since={cardSince}
          className={`absolute inset-0 flex flex-col items-center ${cardMotion ? `tw-card-${cardMotion}` : ""}`}
        >
          <div className="relative h-16 w-16">
            <div
              data-loop="glow"
              data-since={cardSince}
              className="tw-glow absolute -inset-6 rounded-full"
              style={{ background: `radial-gradient(circle, ${current.color} 0%, ${current.color}00 70%)` }}
            />
            {Array.from({ length: 12 }, (_, r) => (
              <div key={r} className="absolute left-1/2 top-1/2 h-0 w-0" style={{ transform: `rotate(${r * 30}deg)` }}>
                <div
                  data-loop="ray"
                  data-since={cardSince}
                  data-delay={r * 80}
                  className="tw-ray absolute -top-px left-10 h-[2px] w-5 rounded-full"
                  style={{ backgroundColor: current.color }}
                />
              </div>
            ))}
            <div
              className={`relative flex h-16 w-16 items-center justify-center rounded-2xl bg-gradient-to-br ${current.gradient} shadow-lg`}
            >
              <CurrentIcon className="h-8 w-8 text-white" />
            </div>
            <div
              data-loop="card-dot"
              data-since={cardSince}
              className="tw-pulse-slow absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-white"
              style={{ backgroundColor: current.color }}
            />
          </div>
          <div className="mt-2 whitespace-nowrap text-xs font-semibold text-white drop-shadow">{current.label}</div>
        </div>
      </div>
    </div>
  );
}

function FlashLines({ at, color, since }: { at: { x: number; y: number }; color: string; since: number }) {
  // Grows by scaling a fixed-length line, which needs no repaint per frame.
  const line = (className: string, loop: string) => (
    <div
      data-loop={loop}
      data-since={since}
      className={`tw-flash absolute left-0 top-0 origin-left -translate-y-1/2 ${className}`}
      style={{ width: FLASH_LENGTH, backgroundColor: color }}
    />
  );
  return (
    <div className="absolute" style={{ left: at.x, top: at.y, transform: `rotate(${FLASH_ANGLE}deg)`, transformOrigin: "0 0" }}>
      {line("h-[3px]", "flash")}
      {line("h-2 blur-sm", "flash-soft")}
    </div>
  );
}
