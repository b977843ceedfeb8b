import { useEffect, useRef, useState } from 'react';
import { BookOpenCheck } from 'lucide-react';
import { backendClient } from '../backend';
import { Alert, Panel } from '../components/containers';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { displayDate } from '../text/dates';
import { failureText } from '../text/failure';

/** The version of the rules text this front end carries. */
export const RULES_VERSION = 2;
export const RULES_RETRY_MS = 500;

export const OFFICE_RULES: ReadonlyArray<{ title: string; body: string }> = [
  {
    title: 'بيانات المكتب على هذا الجهاز',
    body: 'يحفظ البرنامج بيانات المكتب على هذا الجهاز وحده. احفظ نسخة احتياطية على ذاكرة USB كل أسبوع.',
  },
  {
    title: 'رمز المكتب سري',
    body: 'لا تعطِ رمز المكتب أو كلمة المرور لأحد من خارج المكتب. غيّره من «الإعدادات» إذا عرفه غيركم.',
  },
  {
    title: 'المقبوضات والتصحيحات مسجّلة',
    body: 'يُسجَّل كل وصل وكل تصحيح في سجل المكتب مع تاريخه، ويُكتب سبب كل تصحيح.',
  },
  {
    title: 'المساعدة',
    body: 'أرقام HESTO للاتصال وواتساب في «الإعدادات»، في قسم الدعم.',
  },
];

const RULES_INTRO = 'أربع نقاط قصيرة تحمي بيانات المكتب. تجدها دائماً في «الإعدادات» لتقرأها من جديد.';
const RULES_UPDATED = 'تغيّرت القواعد منذ آخر موافقة للمكتب. اقرأها ثم وافق للمتابعة.';

interface RulesStatus {
  acceptedAt: string | null;
  required: boolean;
  version: number;
}

function readStatus(answer: unknown): RulesStatus {
  const value = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    acceptedAt: typeof value.acceptedAt === 'string' ? value.acceptedAt : null,
    required: value.required === true,
    version: typeof value.version === 'number' ? value.version : 0,
  };
}

/** Whether the rules were found accepted during this page load. */
let rulesAcceptedThisLoad = false;

/** Forgets the acceptance of this page load (for tests). */
export function forgetRulesAcceptance(): void {
  rulesAcceptedThisLoad = false;
}

function RulesList() {
  return (
    <ol className="rules-list">
      {OFFICE_RULES.map((rule) => (
        <li key={rule.title}>
          <strong>{rule.title}</strong>
          <span>{rule.body}</span>
        </li>
      ))}
    </ol>
  );
}

/** Checks the rules after every login; shows the rules card when the office must accept them. */
export function RulesGate({ onPass }: { onPass: () => void }) {
  const [status, setStatus] = useState<RulesStatus | null>(null);
  const passRef = useRef(onPass);
  passRef.current = onPass;

  useEffect(() => {
    if (rulesAcceptedThisLoad) {
      passRef.current();
      return;
    }
    let live = true;
    const ask = () => backendClient.rules.status(RULES_VERSION).then(readStatus);
    const settle = (found: RulesStatus) => {
      if (!live) return;
      if (!found.required) {
        rulesAcceptedThisLoad = true;
        passRef.current();
      } else setStatus(found);
    };
    ask()
      .catch(() => new Promise<RulesStatus>((resolve) => setTimeout(() => resolve(ask()), RULES_RETRY_MS)))
      .then(settle, (failure: unknown) => {
        console.warn('[hesto] the rules status could not be read; opening without the rules card', failure);
        if (live) passRef.current();
      });
    return () => {
      live = false;
    };
  }, []);

  if (status === null) {
    return <main className="center-screen" aria-busy="true" />;
  }
  return (
    <RulesCard
      updated={status.version > 0}
      onAccepted={() => {
        rulesAcceptedThisLoad = true;
        onPass();
      }}
    />
  );
}

function RulesCard({ updated, onAccepted }: { updated: boolean; onAccepted: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => buttonRef.current?.focus(), []);

  const accept = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await backendClient.rules.accept(RULES_VERSION);
      onAccepted();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  return (
    <main className="center-screen">
      <section className="card rules-card" aria-labelledby="rules-heading">
        <div className="rules-icon" aria-hidden="true">
          <BookOpenCheck size={28} />
        </div>
        <h1 id="rules-heading" tabIndex={-1}>
          قبل أن تبدأ
        </h1>
        <p className="rules-intro">{updated ? `${RULES_UPDATED} ${RULES_INTRO}` : RULES_INTRO}</p>
        <RulesList />
        {error && <Alert>{error}</Alert>}
        <Button ref={buttonRef} tone="primary" className="btn-block" busy={busy} onClick={accept}>
          موافق، ابدأ
        </Button>
      </section>
    </main>
  );
}

/** The rules entry of the settings page. */
export function RulesPanel() {
  const [acceptedAt, setAcceptedAt] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    backendClient.rules.status(RULES_VERSION).then(
      (answer) => live && setAcceptedAt(readStatus(answer).acceptedAt),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const description = acceptedAt
    ? `النسخة 2. وافق عليها المكتب في ${displayDate(acceptedAt)}.`
    : 'حفظ البيانات، وسرية رمز المكتب، وتسجيل المقبوضات، وأرقام المساعدة.';
  return (
    <Panel title="القواعد والإرشادات" description={description}>
      <Button onClick={() => setOpen(true)}>عرض القواعد والإرشادات</Button>
      {open && (
        <Dialog title="القواعد والإرشادات" onClose={() => setOpen(false)}>
          <RulesList />
        </Dialog>
      )}
    </Panel>
  );
}

