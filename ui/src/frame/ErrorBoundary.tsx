import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../components/Button';

interface Props {
  fallback: (reset: () => void) => ReactNode;
  children: ReactNode;
  /** Changing the key clears a shown failure (a page boundary resets when the page changes). */
  resetKey?: unknown;
}

interface State {
  failed: boolean;
  resetKey: unknown;
}

/** Shows a fallback instead of children that failed to draw, and logs the failure. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { failed: false, resetKey: props.resetKey } : null;
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[hesto] drawing failed', error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(() => this.setState({ failed: false })) : this.props.children;
  }
}

/** The screen shown when the whole interface failed to draw. */
export function InterfaceFailure() {
  return (
    <main className="center-screen">
      <div className="card notice-card" role="alert">
        <h1>تعذر عرض الواجهة</h1>
        <p>أعد فتح الواجهة. بياناتك محفوظة على الجهاز.</p>
        <Button tone="primary" onClick={() => location.reload()}>
          إعادة فتح الواجهة
        </Button>
      </div>
    </main>
  );
}
