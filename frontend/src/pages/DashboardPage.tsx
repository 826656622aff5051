import { LayoutDashboard } from "lucide-react";

// Stands in for the dashboard until it lands.
export function DashboardPage() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-500" data-page="dashboard">
      <LayoutDashboard className="h-10 w-10 text-blue-400" />
      <p className="text-sm">控制台即将上线</p>
    </div>
  );
}
