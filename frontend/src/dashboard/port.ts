// The configuration tab's port field: a draft the user types, checked before it
// may reach Tidewell's configuration.

export const DEFAULT_GATEWAY_PORT = 18789;
export const PORT_RANGE_ERROR = "端口必须是 1-65535 之间的整数";

export type PortDraft = { ok: true; port: number } | { ok: false; error: string };

/** An empty field means the default port; anything but a whole number from 1 to 65535 is refused. */
export function portFromDraft(text: string): PortDraft {
  const t = text.trim();
  if (t === "") return { ok: true, port: DEFAULT_GATEWAY_PORT };
  if (!/^\d{1,5}$/.test(t)) return { ok: false, error: PORT_RANGE_ERROR };
  const port = Number(t);
  if (port < 1 || port > 65535) return { ok: false, error: PORT_RANGE_ERROR };
  return { ok: true, port };
}
