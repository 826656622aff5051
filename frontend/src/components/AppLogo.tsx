import { clsx } from "clsx";

export function AppLogo({ size = 40, className }: { size?: number; className?: string }) {
  return (
    <img
      src="/logo-192.png"
      alt="Tidewell"
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size, borderRadius: "20%" }}
      className={clsx("select-none", className)}
    />
  );
}
