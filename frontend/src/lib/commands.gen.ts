// Generated from the command table (src/commands/command_table.cpp) and the shell's built-in
// commands (src/shell/builtin_commands.hpp) by tools/gen_command_contract.cpp. Do not edit:
// `cmake --build build --target command_contract` writes it again; the ctest
// command_contract_current fails while it is out of date.

/** Each command's arguments, under the keys the back end decodes (absent or null: not given). */
export interface CommandArgs {
  greet: { name: string };
  get_home_dir: Record<string, never>;
  open_directory: { path: string };
  get_disk_info: Record<string, never>;
  set_autostart: { enabled: boolean };
  get_autostart: Record<string, never>;
  run_doctor: { tidewellBin?: string | null };
  run_onboard: {
    authChoice: string;
    apiKey?: string | null;
    baseUrl?: string | null;
    modelId?: string | null;
    compatibility?: string | null;
    port: number;
    installDaemon: boolean;
    tidewellBin?: string | null;
  };
  stop_agent_runs: Record<string, never>;
  start_gateway: { tidewellBin?: string | null };
  stop_gateway: { tidewellBin?: string | null };
  restart_gateway: { tidewellBin?: string | null };
  check_gateway_status: { tidewellBin?: string | null };
  get_config_gateway_port: Record<string, never>;
  update_gateway_port: { port: number };
  check_gateway_port_update: { port: number };
  get_gateway_token: Record<string, never>;
  get_configured_model: Record<string, never>;
  is_ai_auth_configured: Record<string, never>;
  open_dashboard: { port: number };
  detect_platform: Record<string, never>;
  check_dependency: { name: string };
  check_port_available: { port: number };
  is_tidewell_deployed: Record<string, never>;
  compare_versions: { a: string; b: string };
  run_install_script: { scriptType: string; flags: string[] };
  silent_install_node: { archivePath: string; installDir: string };
  silent_install_tidewell: {
    archivePath: string;
    installDir: string;
    nodePath: string;
    depsArchivePath?: string | null;
  };
  ensure_path_env: { dir: string };
  cleanup_tidewell: Record<string, never>;
  record_install_root: { installRoot: string };
  lock_deployment: Record<string, never>;
  unlock_deployment: Record<string, never>;
  check_install_root: { installRoot: string };
  get_install_root: Record<string, never>;
  get_tidewell_version: { tidewellBin?: string | null };
  get_system_resources: Record<string, never>;
  get_app_version: Record<string, never>;
  get_platform_key: Record<string, never>;
  get_temp_dir: Record<string, never>;
  install_update: { filePath: string };
  verify_api_key: { baseUrl: string; apiKey: string; modelId: string };
  fetch_cdn_manifest: { url: string };
  fetch_node_sha256: { url: string; fileName: string };
  test_network_speed: {
    url: string;
    timeoutMs: number;
    sampleBytes: number;
    fallbackUrls?: string[] | null;
  };
  download_to_file: { url: string; destPath: string; sha256?: string | null; step: number };
  verify_local_file_hash: { filePath: string; expectedSha256: string };
  download_update: { url: string; savePath: string; expectedSha256: string };
  cancel_downloads: Record<string, never>;
  get_device_id: Record<string, never>;
  generate_vorsk: Record<string, never>;
  get_cached_vorsk: Record<string, never>;
  get_union_id_cmd: Record<string, never>;
  get_login_url: Record<string, never>;
  get_base_info: { vorsk: string; userToken: string };
  get_client_device_id: { vorsk: string; userToken?: string | null };
  open_login_window: Record<string, never>;
  open_login_page: Record<string, never>;
  clear_login_session: Record<string, never>;
  send_event_report: { endpoint: string; v: string; a: number; u: number; p: string; m: number };
  secure_store_get: { key: string };
  secure_store_set: { key: string; value: string };
  secure_store_delete: { key: string };
}

export type CommandName = keyof CommandArgs;

/** The commands that can be called without arguments. */
export type BareCommand = { [K in CommandName]: {} extends CommandArgs[K] ? K : never }[CommandName];

/** A call as invoke takes it: the name, then the arguments (optional when every key is). */
export type CommandCall =
  | {
      [K in CommandName]: {} extends CommandArgs[K]
        ? [cmd: K, args?: CommandArgs[K]]
        : [cmd: K, args: CommandArgs[K]];
    }[CommandName]
  | [cmd: BareCommand];

/** The shell's built-in commands with a body, and the keys each reads (absent or null: its default). */
export interface BuiltinArgs {
  "plugin:app|identifier": Record<string, never>;
  "plugin:app|name": Record<string, never>;
  "plugin:app|version": Record<string, never>;
  "plugin:dialog|ask": { message?: string | null; title?: string | null; kind?: string | null };
  "plugin:dialog|confirm": { message?: string | null; title?: string | null; kind?: string | null };
  "plugin:dialog|message": { message?: string | null; title?: string | null; kind?: string | null };
  "plugin:dialog|open": {
    options?: {
      directory?: boolean | null;
      multiple?: boolean | null;
      title?: string | null;
      defaultPath?: string | null;
    } | null;
  };
  "plugin:event|emit": { event: string; payload?: unknown };
  "plugin:shell|open": { path: string };
  "plugin:webview|create_webview_window": {
    options: {
      label: string;
      url?: string | null;
      title?: string | null;
      width?: number | null;
      height?: number | null;
      center?: boolean | null;
      resizable?: boolean | null;
    };
  };
  "plugin:webview|get_all_webviews": Record<string, never>;
  "plugin:webview|webview_position": { label?: string | null };
  "plugin:webview|webview_size": { label?: string | null };
  "plugin:window|available_monitors": { label?: string | null };
  "plugin:window|close": { label?: string | null };
  "plugin:window|current_monitor": { label?: string | null };
  "plugin:window|cursor_position": { label?: string | null };
  "plugin:window|get_all_windows": Record<string, never>;
  "plugin:window|inner_position": { label?: string | null };
  "plugin:window|inner_size": { label?: string | null };
  "plugin:window|internal_toggle_maximize": { label?: string | null };
  "plugin:window|is_always_on_top": { label?: string | null };
  "plugin:window|is_closable": { label?: string | null };
  "plugin:window|is_decorated": { label?: string | null };
  "plugin:window|is_enabled": { label?: string | null };
  "plugin:window|is_focused": { label?: string | null };
  "plugin:window|is_fullscreen": { label?: string | null };
  "plugin:window|is_maximizable": { label?: string | null };
  "plugin:window|is_maximized": { label?: string | null };
  "plugin:window|is_minimized": { label?: string | null };
  "plugin:window|is_resizable": { label?: string | null };
  "plugin:window|is_visible": { label?: string | null };
  "plugin:window|maximize": { label?: string | null };
  "plugin:window|minimize": { label?: string | null };
  "plugin:window|monitor_from_point": { label?: string | null; x: number; y: number };
  "plugin:window|outer_position": { label?: string | null };
  "plugin:window|outer_size": { label?: string | null };
  "plugin:window|primary_monitor": { label?: string | null };
  "plugin:window|scale_factor": { label?: string | null };
  "plugin:window|set_focus": { label?: string | null };
  "plugin:window|start_dragging": { label?: string | null };
  "plugin:window|start_resize_dragging": { label?: string | null; value: string };
  "plugin:window|title": { label?: string | null };
  "plugin:window|toggle_maximize": { label?: string | null };
  "plugin:window|unmaximize": { label?: string | null };
}

export type BuiltinName = keyof BuiltinArgs;

/** A built-in call as invoke takes it. */
export type BuiltinCall = {
  [K in BuiltinName]: {} extends BuiltinArgs[K] ? [cmd: K, args?: BuiltinArgs[K]] : [cmd: K, args: BuiltinArgs[K]];
}[BuiltinName];

/** get_base_info's whole error text when the account service rejects the token (result -1000); no other
 * failure produces it. */
export const TOKEN_REJECTED_ERROR = "未登录或token已失效";
