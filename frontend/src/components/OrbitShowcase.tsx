import { useLayoutEffect, useMemo, useRef, useState } from "react";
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
import {
  CARD_SWAP_MS,
  FEATURE_INTERVAL_MS,
  FLASH_MS,
  ORBIT_RADII,
  ORBIT_ANIMATION,
  labelAngle,
  labelPosition,
  msUntilPulseChange,
  orbitAssignment,
  pulsingAt,
  rotationAt,
  syncOrbit,
} from "../lib/orbit";
import { usePageVisible } from "../lib/pageVisible";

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

export function OrbitShowcase() {
  const running = usePageVisible();
  const [featured, setFeatured] = useState(0);
  // The card shown: it follows `featured` once the old card has left.
  const [card, setCard] = useState(0);
  const swapped = useRef(false);
  const [flashing, setFlashing] = useState<number | null>(null);
  const assignment = useMemo(() => orbitAssignment(ORBIT_LABELS.length), []);
  const streakLeft = useMemo(() => [Math.random() * 100, Math.random() * 100], []);
  // The orbits turn by CSS steps; this clock counts the same running time so the page knows the
  // angle without a timer per step. React only hears when a dot enters or leaves the pulse sector.
  const clock = useRef({ before: 0, since: 0 });
  const elapsed = () => clock.current.before + (clock.current.since ? performance.now() - clock.current.since : 0);
  const [pulsing, setPulsing] = useState<boolean[]>(() => pulsingAt(0, assignment));
  const featuredNow = useRef(0);

  const root = useRef<HTMLDivElement>(null);

  // A layout effect, so the orbit is put on the clock before the frame that shows it turning again.
  useLayoutEffect(() => {
    if (!running) return;
    clock.current.since = performance.now();
    const layers = root.current?.querySelectorAll(`.${ORBIT_ANIMATION}`) ?? [];
    syncOrbit(layers, clock.current.since - clock.current.before);
    let pulseTimer: ReturnType<typeof setTimeout>;
    const watchSector = () => {
      // One millisecond late, so the step has certainly been taken.
      pulseTimer = setTimeout(() => {
        const next = pulsingAt(rotationAt(elapsed()), assignment);
        setPulsing((prev) => (prev.every((p, i) => p === next[i]) ? prev : next));
        watchSector();
      }, msUntilPulseChange(elapsed(), assignment) + 1);
    };
    watchSector();
    let unflash: ReturnType<typeof setTimeout> | undefined;
    let swap: ReturnType<typeof setTimeout> | undefined;
    const feature = setInterval(() => {
      const next = (featuredNow.current + 1) % ORBIT_LABELS.length;
      featuredNow.current = next;
      setFeatured(next);
      setFlashing(next);
      clearTimeout(unflash);
      unflash = setTimeout(() => setFlashing(null), FLASH_MS);
      swapped.current = true;
      swap = setTimeout(() => setCard(next), CARD_SWAP_MS);
    }, FEATURE_INTERVAL_MS);
    return () => {
      clock.current = { before: elapsed(), since: 0 };
      clearTimeout(pulseTimer);
      clearInterval(feature);
      clearTimeout(unflash);
      clearTimeout(swap);
      setFlashing(null);
      setCard(featuredNow.current);
    };
    // Runs while the page is visible: `elapsed` reads only refs and the fixed assignment.
  }, [running]);

  const flashPoint = (i: number) => {
    const { orbit, k, n } = assignment[i];
    return labelPosition(labelAngle(rotationAt(elapsed()), k, n), ORBIT_RADII[orbit]);
  };
  const current = ORBIT_LABELS[card];
  const CurrentIcon = current.icon;
  const cardMotion = card !== featured ? "tw-card-out" : swapped.current ? "tw-card-in" : "";

  // Every dot turns on its own, in small steps, so a step repaints only the dots (software
  // rendering stays cheap); a hidden dot stays mounted to keep its place in the turn.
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
          className="tw-streak absolute top-0 h-20 w-1 rounded-full bg-gradient-to-b from-transparent via-cyan-300 to-transparent"
          style={{ left: `${left}%`, animationDelay: `${i * 4}s` }}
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
          const pulse = pulsing[i] && i !== featured;
          return (
            <div key={item.label} className="absolute left-0 top-0" style={{ transform: `rotate(${labelAngle(0, k, n)}deg)` }}>
              <div className={`${ORBIT_ANIMATION} absolute left-0 top-0`}>
                <div className="absolute top-0" style={{ left: ORBIT_RADII[orbit], visibility: i === featured ? "hidden" : undefined }}>
                  {pulse && (
                    <div
                      className="tw-ripple absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full"
                      style={{ backgroundColor: item.color }}
                    />
                  )}
                  <div
                    className={`absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full ${pulse ? "tw-pulse" : ""}`}
                    style={{ backgroundColor: item.color, boxShadow: `0 0 10px ${item.color}` }}
                  />
                </div>
              </div>
            </div>
          );
        })}
        {flashing !== null && <FlashLines key={flashing} at={flashPoint(flashing)} color={ORBIT_LABELS[flashing].color} />}
      </div>

      <div className="absolute right-12 top-8 h-24 w-24">
        <div key={`${card}-${cardMotion}`} className={`absolute inset-0 flex flex-col items-center ${cardMotion}`}>
          <div className="relative h-16 w-16">
            <div
              className="tw-glow absolute -inset-6 rounded-full"
              style={{ background: `radial-gradient(circle, ${current.color} 0%, ${current.color}00 70%)` }}
            />
            {Array.from({ length: 12 }, (_, r) => (
              <div key={r} className="absolute left-1/2 top-1/2 h-0 w-0" style={{ transform: `rotate(${r * 30}deg)` }}>
                <div
                  className="tw-ray absolute -top-px left-10 h-[2px] w-5 rounded-full"
                  style={{ backgroundColor: current.color, animationDelay: `${r * 0.08}s` }}
                />
              </div>
            ))}
            <div
              className={`relative flex h-16 w-16 items-center justify-center rounded-2xl bg-gradient-to-br ${current.gradient} shadow-lg`}
            >
              <CurrentIcon className="h-8 w-8 text-white" />
            </div>
            <div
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

function FlashLines({ at, color }: { at: { x: number; y: number }; color: string }) {
  // Grows by scaling a fixed-length line, which needs no repaint per frame.
  const line = (className: string, peak: number) => (
    <div
      className={`tw-flash absolute left-0 top-0 origin-left -translate-y-1/2 ${className}`}
      style={{ width: FLASH_LENGTH, backgroundColor: color, ["--tw-flash-peak" as string]: peak }}
    />
  );
  return (
    <div className="absolute" style={{ left: at.x, top: at.y, transform: `rotate(${FLASH_ANGLE}deg)`, transformOrigin: "0 0" }}>
      {line("h-[3px]", 1)}
      {line("h-2 blur-sm", 0.4)}
    </div>
  );
}
