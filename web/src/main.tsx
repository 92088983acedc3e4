/*
 * The page's entry. The bridge goes in first so every module below finds `window.electronAPI`;
 * the start-up indexes run beside the first render and never delay it.
 */
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installElectronApiShim } from './shell/bridge/nativeBridge';
import { ErrorBoundary } from './app/layout/ErrorBoundary';
import { ensurePerformanceIndexes } from './app/boot/startupIndexes';
import { printQueueService } from './print/printQueueService';

installElectronApiShim();
// Jobs left from the last session start printing about a second after the page loads.
printQueueService.start();

ensurePerformanceIndexes().catch((error: unknown) => {
  console.warn('[DbIndexes] Non-fatal error initializing database indexes:', error);
});

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('The page has no element with id "root".');

createRoot(rootElement).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
