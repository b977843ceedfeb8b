import { useCallback, useEffect, useState } from 'react';
import { LoaderCircle, RotateCcw } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { installFocusRecovery, keepFocusInView, trapTabInDialogs } from '../components/focus';
import { ErrorBoundary, InterfaceFailure } from '../frame/ErrorBoundary';
import { installKeyboardHandler } from '../frame/keyboard';
import { LoginScreen } from './LoginScreen';
import { closePutsPreviousReleaseBack } from './updateWaiting';
import {
  applyTextSize,
  applyTheme,
  storedTextSize,
  storedTheme,
  systemTheme,
  THEME_KEY,
  writeStored,
  type Theme,
} from '../frame/preferences';
import { startEarlyLoad } from '../properties/propertyStore';
import { RulesGate } from '../frame/rules';
import { Workspace } from '../workspace/Workspace';

type Boot = 'starting' | 'opening' | 'ready' | 'failed';

/** The application frame: start-up, then the root screen inside a whole-interface error boundary. */
export function App() {
  const [boot, setBoot] = useState<Boot>('starting');
  const [boxWaiting, setBoxWaiting] = useState(false);

  useEffect(() => {
    const removeKeys = installKeyboardHandler();
    const removeRecovery = installFocusRecovery();
    const removeKeepInView = keepFocusInView();
    const removeTrap = trapTabInDialogs();
    applyTextSize(storedTextSize());
    let live = true;
    // While the program is still opening the office data (or a start-up box
    // waits for the user) the page says so and waits; the sign-in follows
    // once they are open.
    backendClient
      .ready((waiting) => {
        if (!live) return;
        setBoot('opening');
        setBoxWaiting(waiting);
      })
      .then(
        () => live && setBoot('ready'),
        (failure: unknown) => {
          console.error('[hesto] bootstrap failed', failure);
          if (live) setBoot('failed');
        },
      );
    return () => {
      live = false;
      removeKeys();
      removeRecovery();
      removeTrap();
      removeKeepInView();
    };
  }, []);

  if (boot === 'starting') return null;
  if (boot === 'opening') return <OpeningData boxWaiting={boxWaiting} />;
  if (boot === 'failed') return <StartFailure />;
  return (
    <ErrorBoundary fallback={() => <InterfaceFailure />}>
      <Root />
    </ErrorBoundary>
  );
}

/** After this long the opening screen adds that a large office takes a while. */
const LONG_OPENING_MS = 10_000;
/** How often the opening screen asks whether a close would put the previous release back. */
const UPDATE_WAITING_POLL_MS = 2_000;

/**
 * The page while the program opens the office data. `boxWaiting`: a start-up
 * box of the program waits for the user's answer, and the program does
 * nothing until it has it.
 */
function OpeningData({ boxWaiting }: { boxWaiting: boolean }) {
  const [long, setLong] = useState(false);
  const [previousOnClose, setPreviousOnClose] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setLong(true), LONG_OPENING_MS);
    return () => window.clearTimeout(timer);
  }, []);
  // After an update the window may close to go back to the release that
  // worked, until the new one starts to upgrade the data: asked again and
  // again, since that can begin at any moment.
  useEffect(() => {
    let live = true;
    const ask = () =>
      void closePutsPreviousReleaseBack().then((answer) => {
        if (live) setPreviousOnClose(answer);
      });
    ask();
    const timer = window.setInterval(ask, UPDATE_WAITING_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  return (
    <main className="center-screen">
      <div className="card notice-card opening-card" role="status" aria-live="polite">
        <h1>
          <LoaderCircle className="spin" size={22} aria-hidden="true" /> يفتح HESTO بيانات المكتب
        </h1>
        <p>تظهر شاشة الدخول حين تصبح البيانات جاهزة.</p>
        {boxWaiting ? (
          <p>يعرض البرنامج رسالة تنتظر ردك عليها.</p>
        ) : (
          long && <p>ما زال البرنامج يعمل؛ قد يستغرق فتح بيانات مكتب كبير بضع دقائق.</p>
        )}
        {long && previousOnClose && (
          <p>
            إن طال فتح البيانات بعد التحديث فأغلق هذه النافذة: يعود HESTO إلى الإصدار السابق الذي كان يعمل، وتبقى
            بيانات المكتب كما هي.
          </p>
        )}
      </div>
    </main>
  );
}

function StartFailure() {
  return (
    <main className="center-screen">
      <div className="card notice-card" role="alert">
        <h1>تعذر تشغيل خدمة البرنامج</h1>
        <p>
          أغلق البرنامج وأعد فتحه. إذا تكرر الخطأ فراجع الدعم مع رمز الخطأ: <span dir="ltr">BACKEND_START</span>.
        </p>
        <Button tone="primary" onClick={() => location.reload()}>
          <RotateCcw size={18} aria-hidden="true" />
          إعادة المحاولة
        </Button>
      </div>
    </main>
  );
}

/**
 * The colour theme: the stored choice, or the system's light or dark
 * preference, followed live while nothing is stored. `choose` stores a choice
 * and applies it at once.
 */
function useTheme(): { theme: Theme; choose: (theme: Theme) => void } {
  const [theme, setTheme] = useState<Theme>(() => storedTheme() ?? systemTheme());
  useEffect(() => {
    applyTheme(theme);
  }, [theme]);
  useEffect(() => {
    const follow = () => setTheme(storedTheme() ?? systemTheme());
    const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    const onStorage = (event: StorageEvent) => {
      if (event.key === THEME_KEY) follow();
    };
    query?.addEventListener('change', follow);
    window.addEventListener('storage', onStorage);
    return () => {
      query?.removeEventListener('change', follow);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  const choose = useCallback((next: Theme) => {
    writeStored(THEME_KEY, next);
    setTheme(next);
  }, []);
  return { theme, choose };
}

type Screen =
  | { kind: 'login'; notice: string }
  | { kind: 'locking'; notice: string }
  | { kind: 'rules' }
  | { kind: 'workspace' };

/** The screens after start-up: locked at first, then rules check, then the workspace. */
function Root() {
  const { theme, choose } = useTheme();
  const [screen, setScreen] = useState<Screen>({ kind: 'login', notice: '' });

  useEffect(() => {
    if (screen.kind !== 'workspace') document.title = 'HESTO | إدارة العقارات';
  }, [screen.kind]);

  const lock = (notice: string) => {
    // The workspace goes away at once; the login screen appears once the
    // back end has acknowledged the lock (the client keeps trying until then).
    setScreen({ kind: 'locking', notice });
    void backendClient.lock().then(() => setScreen({ kind: 'login', notice }));
  };

  switch (screen.kind) {
    case 'login':
      return (
        <LoginScreen
          notice={screen.notice}
          onLogin={() => {
            // The office data are fetched while the rules are checked.
            startEarlyLoad();
            setScreen({ kind: 'rules' });
          }}
        />
      );
    case 'locking':
      return <main className="center-screen" aria-busy="true" />;
    case 'rules':
      return <RulesGate onPass={() => setScreen({ kind: 'workspace' })} />;
    case 'workspace':
      return <Workspace onLock={lock} theme={theme} setTheme={choose} />;
  }
}
