/*
 * Catches render errors of the screens below it and shows the crash screen in their place, so a
 * programming error stops the screen, not the terminal's data. The crash screen uses plain
 * elements only: it must still draw when a shared widget is what broke.
 */
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Database, FileText, RotateCcw, TriangleAlert } from 'lucide-react';
import { exportDiagnostics } from '../../telemetry/diagnostics';
import { pageControl, resetLocalStorage } from './storageReset';
import { telemetry } from '../../telemetry/telemetry';
import './errorBoundary.css';

interface ErrorBoundaryProps {
  children?: ReactNode;
}

interface ErrorBoundaryState {
  error: unknown;
  hasError: boolean;
}

function errorText(error: unknown, field: 'message' | 'stack'): string | undefined {
  if (error === null || typeof error !== 'object') return field === 'message' && error !== undefined ? String(error) : undefined;
  const value = (error as Record<string, unknown>)[field];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, hasError: false };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { error, hasError: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Uncaught POS Application Error:', error, info.componentStack);
    try {
      telemetry.enqueue(
        {
          type: 'ReactErrorBoundary',
          message: errorText(error, 'message') ?? 'React render crash',
          stack: errorText(error, 'stack'),
        },
        { componentStack: info.componentStack ?? '' },
      );
    } catch (failure) {
      console.error('[ErrorBoundary] Failed to enqueue error telemetry:', failure);
    }
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    const { error } = this.state;
    const stack = errorText(error, 'stack');

    return (
      <div className="tx-crash" role="alert">
        <div className="tx-crash__card">
          <TriangleAlert className="tx-crash__icon" size={48} aria-hidden="true" />
          <h1 className="tx-crash__title">Billing POS Interrupted</h1>
          <p className="tx-crash__text">
            A runtime rendering exception occurred. We have paused operations to protect your SQLite database session.
          </p>
          <div className="tx-crash__details">
            <strong>Error:</strong> {errorText(error, 'message') ?? 'Unknown Error'}
            {stack && <pre className="tx-crash__stack">{stack}</pre>}
          </div>
          <div className="tx-crash__actions">
            <button type="button" className="tx-crash__button tx-crash__button--primary" onClick={() => pageControl.reload()}>
              <RotateCcw size={16} aria-hidden="true" />
              Reload Application
            </button>
            <button type="button" className="tx-crash__button" onClick={() => exportDiagnostics(error)}>
              <FileText size={16} aria-hidden="true" />
              Export Diagnostics Report
            </button>
            <button type="button" className="tx-crash__button tx-crash__button--danger" onClick={() => void resetLocalStorage()}>
              <Database size={16} aria-hidden="true" />
              Troubleshoot / Reset Storage
            </button>
          </div>
        </div>
      </div>
    );
  }
}

export default ErrorBoundary;
