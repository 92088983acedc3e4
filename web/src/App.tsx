/*
 * The root component: error boundary, hash router, toasts and the start-up component, whose
 * children (the routes, the alert dialog, the cancellation's manager prompt and the update banner) render once the signed-in state
 * is loaded. It also owns the one key listener that dispatches the registered shortcuts.
 */
import { HashRouter } from 'react-router';
import './app/boot/areaLinks';
import { VoidOrderAuthDialog } from './session/VoidOrderAuthDialog';
import { GlobalUpdater } from './settings/GlobalUpdater';
import { AlertDialog } from './shell/kit/AlertDialog';
import { AppInitializer } from './app/boot/AppInitializer';
import { AppRoutes } from './app/layout/AppRoutes';
import { ErrorBoundary } from './app/layout/ErrorBoundary';
import { ToastProvider } from './shell/kit/ToastProvider';
import { useShortcutDispatcher } from './shell/kit/useShortcutDispatcher';

export function App() {
  useShortcutDispatcher();
  return (
    <ErrorBoundary>
      <HashRouter>
        <ToastProvider>
          <AppInitializer>
            <AppRoutes />
            <AlertDialog />
            <VoidOrderAuthDialog />
            <GlobalUpdater />
          </AppInitializer>
        </ToastProvider>
      </HashRouter>
    </ErrorBoundary>
  );
}

export default App;
