import { useNavigate } from "react-router";
import { ArrowLeft, Wrench } from "lucide-react";

// Stands in for the deployment wizard until it lands.
export function DeployPage() {
  const navigate = useNavigate();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-500" data-page="deploy">
      <Wrench className="h-10 w-10 text-blue-400" />
      <p className="text-sm">部署向导即将上线</p>
      <button type="button" onClick={() => navigate("/")} className="flex items-center gap-1 text-sm text-blue-500 hover:underline">
        <ArrowLeft className="h-4 w-4" />
        返回首页
      </button>
    </div>
  );
}
