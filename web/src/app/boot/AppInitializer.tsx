/*
 * The start-up component: shows a loading ring until the signed-in state is loaded, then its
 * children (the routes decide the first screen). Error capture and the answer to the core's
 * close-time flush request exist from its first mount, before anything else has loaded.
 */
import { useEffect, type ReactNode } from 'react';
import { useAuthStore } from '../../session/authStore';
import { startStartupSequence } from './startupSequence';
import { answerSyncQueueFlushRequests } from './syncFlushAnswer';
import { useThemeStore } from '../../shell/kit/themeStore';
import { captureUncaughtErrors } from '../../telemetry/uncaughtErrorCapture';
import './appInitializer.css';

export function AppInitializer({ children }: { children?: ReactNode }) {
  const isInitialized = useAuthStore((state) => state.isInitialized);
  const isDarkMode = useThemeStore((state) => state.isDarkMode);

  useEffect(() => {
    useThemeStore.getState().loadTheme();
  }, []);

  useEffect(() => {
    const stopCapture = captureUncaughtErrors();
    const stopAnswering = answerSyncQueueFlushRequests();
    return () => {
      stopCapture();
      stopAnswering();
    };
  }, []);

  useEffect(() => startStartupSequence(), []);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', isDarkMode);
  }, [isDarkMode]);

  if (!isInitialized) {
    return (
      <div className="tx-boot" role="status" aria-label="Loading Tamrix POS">
        <div className="tx-boot__ring" />
      </div>
    );
  }
  return <>{children}</>;
}

export default AppInitializer;
