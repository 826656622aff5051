import { useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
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
  FEATURE_INTERVAL_MS,
  FLASH_MS,
  ORBIT_RADII,
  ROTATE_INTERVAL_MS,
  ROTATE_STEP_DEG,
  inRightSector,
  labelAngle,
  labelPosition,
  orbitAssignment,
} from "../lib/orbit";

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

// How far a falling streak travels: 120 % of the banner's 192 px.
const STREAK_TRAVEL_PX = 230;

// Direction of the flash lines: 250 px right, 120 px up.
const FLASH_LENGTH = Math.hypot(250, 120);
const FLASH_ANGLE = (Math.atan2(-120, 250) * 180) / Math.PI;

export function OrbitShowcase() {
  const [featured, setFeatured] = useState(0);
  const [flashing, setFlashing] = useState<number | null>(null);
  const assignment = useMemo(() => orbitAssignment(ORBIT_LABELS.length), []);
  const streakLeft = useMemo(() => [Math.random() * 100, Math.random() * 100], []);
  // The angle steps every 30 ms; it goes straight to the orbit layers' style so a
  // step costs no render. React only hears when a dot enters or leaves the pulse sector.
  const rotation = useRef(0);
  const orbitLayers = useRef<(HTMLDivElement | null)[]>([]);
  const pulsingNow = () =>
    assignment.map(({ k, n }) => inRightSector(labelAngle(rotation.current, k, n)));
  const [pulsing, setPulsing] = useState<boolean[]>(pulsingNow);

  useEffect(() => {
    const spin = setInterval(() => {
      rotation.current = (rotation.current + ROTATE_STEP_DEG) % 360;
      for (const layer of orbitLayers.current) if (layer) layer.style.transform = `rotate(${rotation.current}deg)`;
      const next = pulsingNow();
      setPulsing((prev) => (prev.every((p, i) => p === next[i]) ? prev : next));
    }, ROTATE_INTERVAL_MS);
    let featuredNow = 0;
    let unflash: ReturnType<typeof setTimeout> | undefined;
    const feature = setInterval(() => {
      featuredNow = (featuredNow + 1) % ORBIT_LABELS.length;
      setFeatured(featuredNow);
      setFlashing(featuredNow);
      clearTimeout(unflash);
      unflash = setTimeout(() => setFlashing(null), FLASH_MS);
    }, FEATURE_INTERVAL_MS);
    return () => {
      clearInterval(spin);
      clearInterval(feature);
      clearTimeout(unflash);
    };
    // Runs once: pulsingNow reads only refs and the fixed assignment.
  }, []);

  const flashPoint = (i: number) => {
    const { orbit, k, n } = assignment[i];
    return labelPosition(labelAngle(rotation.current, k, n), ORBIT_RADII[orbit]);
  };
  const current = ORBIT_LABELS[featured];
  const CurrentIcon = current.icon;

  // Each orbit turns as one piece: its dots sit at fixed angles inside a layer
  // that is rotated, so a step repaints nothing (software rendering stays smooth).
  return (
    <div className="absolute inset-0 overflow-hidden bg-gradient-to-br from-slate-900 via-indigo-950 to-slate-900" aria-hidden="true">
      <div
        className="absolute inset-0 opacity-10"
        style={{
          backgroundImage:
            "linear-gradient(to right, #ffffff 0.5px, transparent 0.5px), linear-gradient(to bottom, #ffffff 0.5px, transparent 0.5px)",
          backgroundSize: "40px 40px",
        }}
      />
      {streakLeft.map((left, i) => (
        <motion.div
          key={i}
          className="absolute top-0 h-20 w-1 rounded-full bg-gradient-to-b from-transparent via-cyan-300 to-transparent"
          style={{ left: `${left}%`, willChange: "transform, opacity" }}
          initial={{ y: -80, rotate: 45, opacity: 0 }}
          animate={{ y: [0, STREAK_TRAVEL_PX], opacity: [0, 0.8, 0] }}
          transition={{ duration: 3, repeat: Infinity, delay: i * 4, ease: "linear" }}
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
        {ORBIT_RADII.map((radius, o) => (
          <div
            key={radius}
            ref={(el) => {
              orbitLayers.current[o] = el;
            }}
            className="absolute left-0 top-0 h-0 w-0"
            style={{ transform: `rotate(${rotation.current}deg)`, willChange: "transform" }}
          >
            {ORBIT_LABELS.map((item, i) => {
              const { orbit, k, n } = assignment[i];
              if (orbit !== o || i === featured) return null;
              const { x, y } = labelPosition(labelAngle(0, k, n), radius);
              const pulse = pulsing[i];
              return (
                <div key={item.label} className="absolute" style={{ left: x, top: y }}>
                  {pulse && (
                    <motion.div
                      className="absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full"
                      style={{ backgroundColor: item.color }}
                      initial={{ scale: 1, opacity: 0.6 }}
                      animate={{ scale: 2, opacity: 0 }}
                      transition={{ duration: 1, repeat: Infinity }}
                    />
                  )}
                  <motion.div
                    className="absolute -left-1.5 -top-1.5 h-3 w-3 rounded-full"
                    style={{ backgroundColor: item.color, boxShadow: `0 0 10px ${item.color}` }}
                    animate={pulse ? { scale: [1, 1.3, 1] } : { scale: 1 }}
                    transition={pulse ? { duration: 0.5, repeat: Infinity } : { duration: 0.2 }}
                  />
                </div>
              );
            })}
          </div>
        ))}
        {flashing !== null && <FlashLines key={flashing} at={flashPoint(flashing)} color={ORBIT_LABELS[flashing].color} />}
      </div>

      <div className="absolute right-12 top-8 h-24 w-24">
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={featured}
            className="absolute inset-0 flex flex-col items-center"
            initial={{ opacity: 0, scale: 0.5, rotate: -10 }}
            animate={{ opacity: 1, scale: 1, rotate: 0 }}
            exit={{ opacity: 0, scale: 0.5, rotate: 10 }}
            transition={{ type: "spring", duration: 0.6, bounce: 0.3 }}
          >
            <div className="relative h-16 w-16">
              <motion.div
                className="absolute -inset-6 rounded-full"
                style={{ background: `radial-gradient(circle, ${current.color} 0%, ${current.color}00 70%)` }}
                animate={{ opacity: [0.5, 0.8, 0.5], scale: [1, 1.15, 1] }}
                transition={{ duration: 2, repeat: Infinity }}
              />
              {Array.from({ length: 12 }, (_, r) => (
                <div key={r} className="absolute left-1/2 top-1/2 h-0 w-0" style={{ transform: `rotate(${r * 30}deg)` }}>
                  <motion.div
                    className="absolute -top-px left-10 h-[2px] w-5 rounded-full"
                    style={{ backgroundColor: current.color }}
                    animate={{ opacity: [0, 1, 0] }}
                    transition={{ duration: 1.5, repeat: Infinity, delay: r * 0.08 }}
                  />
                </div>
              ))}
              <div
                className={`relative flex h-16 w-16 items-center justify-center rounded-2xl bg-gradient-to-br ${current.gradient} shadow-lg`}
              >
                <CurrentIcon className="h-8 w-8 text-white" />
              </div>
              <motion.div
                className="absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-white"
                style={{ backgroundColor: current.color }}
                animate={{ scale: [1, 1.3, 1] }}
                transition={{ duration: 1, repeat: Infinity }}
              />
            </div>
            <div className="mt-2 whitespace-nowrap text-xs font-semibold text-white drop-shadow">{current.label}</div>
          </motion.div>
        </AnimatePresence>
      </div>
    </div>
  );
}

function FlashLines({ at, color }: { at: { x: number; y: number }; color: string }) {
  // Grows by scaling a fixed-length line, which needs no repaint per frame.
  const line = (className: string, peak: number) => (
    <motion.div
      className={`absolute left-0 top-0 origin-left -translate-y-1/2 ${className}`}
      style={{ width: FLASH_LENGTH, backgroundColor: color, willChange: "transform, opacity" }}
      initial={{ scaleX: 0, opacity: 0 }}
      animate={{ scaleX: 1, opacity: [0, peak, 0] }}
      transition={{ duration: 0.6 }}
    />
  );
  return (
    <div className="absolute" style={{ left: at.x, top: at.y, transform: `rotate(${FLASH_ANGLE}deg)`, transformOrigin: "0 0" }}>
      {line("h-[3px]", 1)}
      {line("h-2 blur-sm", 0.4)}
    </div>
  );
}
