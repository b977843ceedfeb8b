import './clients.css';
/**
 * The clients page: one page of requests from `clients_page`, their search,
 * state filter and pager, the request form with its same-phone warning,
 * ending and reopening, and the reminder of each open request.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { KeptNumbers } from '../components/amount';
import { Button } from '../components/Button';
import { Alert, EmptyState, Loading, PageTitle, Pager } from '../components/containers';
import { Dialog, useUnsavedClose } from '../components/Dialog';
import { SelectField, TextArea, TextField } from '../components/fields';
import { SearchField } from '../components/fields';
import { focusLater } from '../components/focus';
import { arabicCount, NOUNS } from '../text/count';
import { failureText } from '../text/failure';
import type { PageProps } from '../frame/pages';
import { ReminderDialog, REMINDERS_CHANGED } from './ReminderDialog';
import { MatchesDialog } from './MatchesDialog';
import { RequestCriteria } from './RequestCriteria';
import { groupsOf, NO_MATCHES, requestMatches, type RequestMatches } from './matching';
import { ensureLoaded, useProperties, visibleRows } from '../properties/propertyStore';
import { Preview } from '../properties/Preview';
import type { Property } from '../backend/propertyRecord';
import { CLIENT_FOCUS_EVENT, takeClientFocus } from './focusRequest';
import {
  PAGE_SIZE,
  PERIOD_SELECT_LABELS,
  PROPERTY_TYPE_LABELS,
  STATE_LABELS,
  SWAP_MODES,
  TRANSACTION_LABELS,
  budgetLabel,
  budgetPreview,
  budgetText,
  checkClientForm,
  clientForForm,
  clientToSend,
  dueText,
  newClient,
  positive,
  readClient,
  readClientsAnswer,
  readReminders,
  type Client,
  type ClientsAnswer,
  type ReminderRow,
  type StateFilter,
  type TransactionKind,
} from './clientModel';
import { displayAmount } from '../rules/money';
import { Form } from '../components/Form';

type Dialogs =
  | { kind: 'form'; client: Client; isNew: boolean }
  | { kind: 'end'; client: Client }
  | { kind: 'reopen'; client: Client; twin: Client }
  | { kind: 'reminder'; client: Client }
  | { kind: 'matches'; client: Client; matches: RequestMatches };

export function ClientsPage({ page, startNew = false }: { page: PageProps; startNew?: boolean }) {
  const [search, setSearch] = useState('');
  const [state, setState] = useState<StateFilter>('all');
  const [pageNumber, setPageNumber] = useState(1);
  const [answer, setAnswer] = useState<ClientsAnswer | null>(null);
  const [answerKey, setAnswerKey] = useState('');
  const [loadError, setLoadError] = useState<string | null>(null);
  const [matched, setMatched] = useState(0);
  const [reminders, setReminders] = useState<{ today: string | null; byId: Map<string, ReminderRow> }>({ today: null, byId: new Map() });
  const [dialog, setDialog] = useState<Dialogs | null>(null);
  // Opened for a new request (the hint after the first property): its form at once.
  useEffect(() => {
    if (startNew) setDialog({ kind: 'form', client: newClient(), isNew: true });
  }, [startNew]);
  const [reload, setReload] = useState(0);
  /** The request a reminder opened, with the search that shows it: its row is marked while that search is shown, and its reminder button takes the focus once. */
  const [pointed, setPointed] = useState<{ id: string; key: string } | null>(null);
  const [previewing, setPreviewing] = useState<Property | null>(null);
  const sequence = useRef(0);
  const recount = useRef(true);
  const propertiesSnapshot = useProperties();
  const properties = useMemo(() => visibleRows(propertiesSnapshot), [propertiesSnapshot.rows, propertiesSnapshot.pending]);
  const groups = groupsOf(properties);
  // The matched count is shown only while the property list it was counted for is the current one.
  const [matchedFor, setMatchedFor] = useState<readonly Property[] | null>(null);
  const anyListed = useMemo(() => properties.some((p) => p.state.kind === 'listed'), [properties]);

  useEffect(() => ensureLoaded(), []);
  useEffect(() => {
    recount.current = true;
  }, [properties]);

  const key = JSON.stringify([search, state, pageNumber]);

  useEffect(() => {
    const mine = ++sequence.current;
    const query = { search, state, page: pageNumber, size: PAGE_SIZE, matches: false };
    const list = properties;
    backendClient
      .clientsPage(query)
      .then(async (value) => {
        if (mine !== sequence.current) return;
        setAnswer(readClientsAnswer(value));
        setAnswerKey(key);
        setLoadError(null);
        if (recount.current) {
          recount.current = false;
          try {
            const counted = readClientsAnswer(await backendClient.clientsPage({ ...query, matches: true }));
            if (counted.matchError) {
              setLoadError(counted.matchError);
              recount.current = true;
            } else {
              setMatched(counted.matched ?? 0);
              setMatchedFor(list);
            }
          } catch {
            recount.current = true;
          }
        }
      })
      .catch((failure: unknown) => {
        if (mine === sequence.current) setLoadError(failureText(failure));
      });
  }, [search, state, pageNumber, reload, key, properties]);

  const loadReminders = useCallback(() => {
    backendClient
      .reminders()
      .then((value) => {
        const read = readReminders(value);
        setReminders({ today: read.today, byId: new Map(read.rows.map((row) => [row.clientId, row])) });
      })
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    loadReminders();
    window.addEventListener(REMINDERS_CHANGED, loadReminders);
    return () => window.removeEventListener(REMINDERS_CHANGED, loadReminders);
  }, [loadReminders]);

  useEffect(() => {
    const take = () => {
      const focus = takeClientFocus();
      if (!focus) return;
      setSearch(focus.phone);
      setState('all');
      setPageNumber(1);
      setPointed({ id: focus.id, key: JSON.stringify([focus.phone, 'all', 1]) });
    };
    take();
    window.addEventListener(CLIENT_FOCUS_EVENT, take);
    return () => window.removeEventListener(CLIENT_FOCUS_EVENT, take);
  }, []);

  // Another search shown: the request is no longer pointed at.
  if (pointed && pointed.key !== key) setPointed(null);
  // Once the answer for the request's search is drawn, its reminder button
  // takes the focus, brought into view (each opening anew).
  const drawn = answer !== null && answerKey === key;
  useEffect(() => {
    if (pointed && drawn) focusLater(`[data-client-row="${CSS.escape(pointed.id)}"] .remind-button:not(:disabled)`);
  }, [pointed, drawn]);

  const refresh = () => {
    recount.current = true;
    setReload((n) => n + 1);
  };

  const saveFlipped = async (client: Client) => {
    const saved = readClient(await backendClient.saveClient({ ...client, active: !client.active }));
    if (client.active && reminders.byId.has(client.id)) window.dispatchEvent(new Event(REMINDERS_CHANGED));
    refresh();
    if (client.active) {
      page.notify('تم إنهاء الطلب.', {
        label: 'تراجع',
        undo: true,
        run: () => {
          void saveFlipped(saved).catch((failure: unknown) => setLoadError(failureText(failure)));
        },
      });
    } else page.notify('أُعيد فتح الطلب.');
    return saved;
  };

  const rowMatches = useMemo(() => {
    const map = new Map<string, RequestMatches>();
    for (const client of answer?.rows ?? []) map.set(client.id, requestMatches(client, groups));
    return map;
  }, [answer, groups]);

  const openMatches = (client: Client) => setDialog({ kind: 'matches', client, matches: rowMatches.get(client.id) ?? NO_MATCHES });

  const reopen = (client: Client) => {
    const twin = answer?.twins[client.id];
    if (twin) setDialog({ kind: 'reopen', client, twin });
    else void saveFlipped(client).catch((failure: unknown) => setLoadError(failureText(failure)));
  };

  const stale = answer !== null && answerKey !== key;
  const filtered = search.trim() !== '' || state !== 'all';
  const hasAny = (answer?.total ?? 0) > 0;

  return (
    <div className="clients-page">
      <PageTitle
        title="طلبات الزبائن والمطابقة"
        description="سجّل المطلوب، وشاهد العقارات المناسبة ضمن المعروضات الحالية."
        action={
          hasAny ? (
            <Button tone="primary" onClick={() => setDialog({ kind: 'form', client: newClient(), isNew: true })}>
              تسجيل طلب زبون
            </Button>
          ) : undefined
        }
      />
      {hasAny && (
        <div className="clients-toolbar">
          <SearchField
            value={search}
            onChange={(value) => {
              setSearch(value);
              setPageNumber(1);
            }}
            label="ابحث باسم الزبون أو رقم الهاتف"
          />
          <SelectField
            label="حالة الطلب"
            value={state}
            emptyText=""
            options={STATE_LABELS}
            onChange={(value) => {
              setState(value as StateFilter);
              setPageNumber(1);
            }}
          />
        </div>
      )}
      {loadError && (
        <Alert>
          {loadError}{' '}
          <Button tone="ghost" onClick={refresh}>
            إعادة المحاولة
          </Button>
        </Alert>
      )}
      {matched > 0 && matchedFor === properties && (
        <Alert tone="info">
          <strong>توجد عقارات مناسبة {matchedPhrase(matched)}</strong>
          <span className="clients-hint">اضغط على حالة المطابقة بجانب الزبون لعرض العقارات، ثم أرسلها له عبر واتساب.</span>
        </Alert>
      )}
      {answer === null && !loadError && <Loading />}
      {answer !== null && filtered && hasAny && (
        <p className="clients-found" role="status">
          {answer.found > 0 ? `النتائج: ${arabicCount(answer.found, NOUNS.requests)}` : 'لا توجد نتائج'}
        </p>
      )}
      {answer !== null && !hasAny && (
        <EmptyState
          title="سجّل أول طلب زبون"
          detail={
            anyListed
              ? 'اكتب ما يطلبه الزبون وميزانيته مرة واحدة، ويعرض البرنامج العقارات المطابقة من معروضاتك، الآن وكلما أضفت عقاراً.'
              : 'اكتب ما يطلبه الزبون وميزانيته مرة واحدة. كلما أضفت عقاراً يناسبه، يظهر بجانب طلبه.'
          }
          action={
            <Button tone="primary" onClick={() => setDialog({ kind: 'form', client: newClient(), isNew: true })}>
              تسجيل طلب زبون
            </Button>
          }
        />
      )}
      {answer !== null && hasAny && answer.rows.length === 0 && (
        <EmptyState
          title={search.trim() !== '' ? 'لا توجد نتائج' : state === 'ended' ? 'لا توجد طلبات منتهية' : state === 'active' ? 'لا توجد طلبات مفتوحة' : 'لا توجد طلبات زبائن بعد'}
          detail={search.trim() !== '' || state === 'all' ? 'سجّل طلب الزبون وميزانيته حتى تظهر العقارات المناسبة.' : 'غيّر التصفية لعرض الطلبات الأخرى.'}
          action={
            search.trim() === '' && state !== 'all' ? (
              <Button onClick={() => setState('all')}>عرض كل الطلبات</Button>
            ) : (
              <Button tone="primary" onClick={() => setDialog({ kind: 'form', client: newClient(), isNew: true })}>
                تسجيل طلب زبون
              </Button>
            )
          }
        />
      )}
      {answer !== null && answer.rows.length > 0 && (
        <div className="clients-table-wrap" inert={stale ? true : undefined}>
          <table className="clients-table">
            <thead>
              <tr>
                <th>الزبون</th>
                <th>العقار المطلوب</th>
                <th>الميزانية</th>
                <th>المطابقة</th>
                <th>الإجراءات</th>
              </tr>
            </thead>
            <tbody>
              {answer.rows.map((client) => {
                const reminder = client.active ? reminders.byId.get(client.id) : undefined;
                return (
                  <tr key={client.id} data-client-row={client.id} className={pointed?.id === client.id ? 'pointed' : undefined}>
                    <td>
                      <strong>{client.name}</strong>
                      <div className="ltr-inline">{client.phone}</div>
                      {client.notes && <div className="clients-notes">{client.notes}</div>}
                      {reminder && (
                        <span className={`reminder-chip${reminder.due ? ' due' : ''}`} title={reminder.note}>
                          تذكير {dueText(reminder.dueOn, reminders.today)}
                        </span>
                      )}
                    </td>
                    <td>
                      {PROPERTY_TYPE_LABELS[client.propertyType] ?? client.propertyType} · {TRANSACTION_LABELS[client.type]}
                      {client.criteria.district ? ` · ${client.criteria.district}` : ''}
                      <div className="clients-sub">{client.maxArea ? <KeptNumbers>{`حتى ${displayAmount(client.maxArea)} م²`}</KeptNumbers> : 'المساحة غير مقيدة'}</div>
                      {positive(client.areaAllowance) && (
                        <div className="clients-sub">
                          <KeptNumbers>{`هامش المساحة: ${displayAmount(client.areaAllowance ?? '')} م²`}</KeptNumbers>
                        </div>
                      )}
                    </td>
                    <td>
                      <KeptNumbers>{budgetText(client)}</KeptNumbers>
                      {positive(client.priceAllowance) && <div className="clients-sub">هامش السعر: {displayAmount(client.priceAllowance ?? '')}</div>}
                    </td>
                    <td>
                      <MatchStatus
                        client={client}
                        matches={rowMatches.get(client.id) ?? NO_MATCHES}
                        onOpen={() => openMatches(client)}
                        onPreview={setPreviewing}
                      />
                    </td>
                    <td>
                      <div className="clients-actions">
                      <Button tone="ghost" disabled={!client.active} onClick={() => openMatches(client)} aria-label={`المطابقات لطلب ${client.name}`}>
                        المطابقات
                      </Button>
                      <Button tone="ghost" onClick={() => setDialog({ kind: 'form', client: clientForForm(client), isNew: false })} aria-label={`تعديل طلب ${client.name}`}>
                        تعديل
                      </Button>
                      {client.active && (
                        <Button tone="ghost" className="remind-button" disabled={stale} onClick={() => setDialog({ kind: 'reminder', client })}>
                          ذكّرني
                        </Button>
                      )}
                      {client.active ? (
                        <Button tone="ghost" onClick={() => setDialog({ kind: 'end', client })}>
                          إنهاء الطلب
                        </Button>
                      ) : (
                        <Button tone="ghost" onClick={() => reopen(client)}>
                          إعادة فتح
                        </Button>
                      )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {answer !== null && <Pager page={answer.page} total={answer.found} size={PAGE_SIZE} onChange={setPageNumber} />}
      {dialog?.kind === 'form' && (
        <ClientForm
          initial={dialog.client}
          isNew={dialog.isNew}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            refresh();
            page.notify('تم حفظ طلب الزبون.');
          }}
        />
      )}
      {dialog?.kind === 'end' && (
        <ConfirmDialog
          title="إنهاء طلب الزبون"
          text={`ينتهي طلب «${dialog.client.name}» ولا تظهر له عقارات مناسبة بعد الآن. يمكن إعادة فتحه لاحقاً من «طلبات منتهية».`}
          confirm="إنهاء الطلب"
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await saveFlipped(dialog.client);
            setDialog(null);
          }}
        />
      )}
      {dialog?.kind === 'reopen' && (
        <ConfirmDialog
          title="إعادة فتح الطلب"
          text={`يوجد طلب مفتوح لهذا الرقم باسم «${dialog.twin.name}». إعادة الفتح تجعل للرقم طلبين مفتوحين تصلهما المطابقات نفسها.`}
          confirm="إعادة الفتح"
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await saveFlipped(dialog.client);
            setDialog(null);
          }}
        />
      )}
      {dialog?.kind === 'matches' && (
        <MatchesDialog client={dialog.client} matches={dialog.matches} onPreview={setPreviewing} onClose={() => setDialog(null)} />
      )}
      {previewing && <Preview property={previewing} office={propertiesSnapshot.office} onClose={() => setPreviewing(null)} />}
      {dialog?.kind === 'reminder' && (
        <ReminderDialog
          client={dialog.client}
          reminder={reminders.byId.get(dialog.client.id) ?? null}
          today={reminders.today}
          notify={page.notify}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}

/** The row's matching status: the count of same-period matches, the alternatives, or why there is none. */
function MatchStatus({ client, matches, onOpen, onPreview }: { client: Client; matches: RequestMatches; onOpen: () => void; onPreview: (property: Property) => void }) {
  if (!client.active) return <span className="tag muted">طلب منتهٍ</span>;
  const { same, alternative } = matches;
  if (same.length === 0 && alternative.length === 0) return <span className="tag">بانتظار عرض مناسب</span>;
  return (
    <div className="match-status">
      {same.length > 0 && (
        <Button tone="neutral" className="match-count" onClick={() => (same.length === 1 && same[0] ? onPreview(same[0]) : onOpen())}>
          {arabicCount(same.length, NOUNS.matchingProperties)}
        </Button>
      )}
      {alternative.length > 0 && (
        <Button tone="ghost" className="match-alternatives" onClick={onOpen}>
          {`${arabicCount(alternative.length, NOUNS.alternatives)} بمدة تسديد مختلفة`}
        </Button>
      )}
    </div>
  );
}

function matchedPhrase(count: number): string {
  const phrase = arabicCount(count, { one: 'طلب مسجّل', two: 'طلبين مسجّلين', few: 'طلبات مسجّلة', many: 'طلباً مسجّلاً', single: 'طلب واحد مسجّل' });
  return count <= 2 ? `ل${phrase}` : `لـ ${phrase}`;
}

function ConfirmDialog({ title, text, confirm, onClose, onConfirm }: { title: string; text: string; confirm: string; onClose: () => void; onConfirm: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <Dialog title={title} onClose={onClose} busy={busy}>
      <p className="dialog-lead">{text}</p>
      {error && <Alert>{error}</Alert>}
      <div className="dialog-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          تراجع
        </Button>
        <Button
          tone="danger"
          busy={busy}
          onClick={() => {
            setBusy(true);
            onConfirm().catch((failure: unknown) => {
              setError(failureText(failure));
              setBusy(false);
            });
          }}
        >
          {confirm}
        </Button>
      </div>
    </Dialog>
  );
}

function ClientForm({ initial, isNew, onClose, onSaved }: { initial: Client; isNew: boolean; onClose: () => void; onSaved: () => void }) {
  const [client, setClient] = useState(initial);
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [twinWarning, setTwinWarning] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The field the form's message concerns: marked, its message kept in the form's box.
  const [marked, setMarked] = useState<string | null>(null);

  const change = (patch: Partial<Client>) => {
    setClient((current) => ({ ...current, ...patch }));
    setTwinWarning(null);
  };
  const setCriterion = (key: string, value: string) => {
    setClient((current) => ({ ...current, criteria: { ...current.criteria, [key]: value } }));
    setTwinWarning(null);
  };
  const changeType = (type: TransactionKind) => {
    const criteria = { ...client.criteria };
    if (type !== 'mortgage') delete criteria.mortgageYears;
    if (type !== 'rent') delete criteria.rentPaymentPeriod;
    if (type !== 'swap') delete criteria.swapMode;
    change({ type, min: '', max: '', priceAllowance: '', criteria });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const check = checkClientForm(client);
    setFieldErrors(check.fields);
    setMarked(check.field ?? null);
    setFormError(check.form);
    if (check.form) return;
    const sent = clientToSend(client);
    setBusy(true);
    try {
      if (twinWarning === null) {
        const twin = await backendClient.clientTwin(client.id, sent.phone);
        if (twin && typeof twin === 'object' && 'name' in twin) {
          setTwinWarning(`يوجد طلب مفتوح برقم الهاتف نفسه باسم «${readClient(twin).name}». راجعه، أو اضغط «حفظ الطلب» مرة أخرى لتسجيل طلب جديد.`);
          setBusy(false);
          return;
        }
      }
      await backendClient.saveClient(sent);
      onSaved();
    } catch (failure) {
      setFormError(failureText(failure));
      setBusy(false);
    }
  };

  const label = budgetLabel(client.type);
  const preview = budgetPreview(client);
  const changed = useMemo(() => JSON.stringify(client) !== JSON.stringify(initial), [client, initial]);
  const { requestClose, confirmation } = useUnsavedClose(changed, onClose);
  return (
    <Dialog title={isNew ? 'تسجيل طلب زبون' : 'تعديل طلب الزبون'} onClose={requestClose} busy={busy} wide className="client-form-dialog">
      <Form onSubmit={submit}>
        <p className="dialog-lead">سجّل بيانات الزبون والحي والميزانية والمساحة. الحقول التي تتركها فارغة لا تقيّد النتائج.</p>
        <div className="client-form-grid">
          <TextField label="اسم الزبون" required maxLength={80} value={client.name} error={fieldErrors.name} onChange={(e) => change({ name: e.target.value })} data-autofocus />
          <TextField label="رقم الهاتف" required maxLength={24} value={client.phone} error={fieldErrors.phone} invalid={marked === 'phone' ? formError : null} hint="محمول 07XXXXXXXXX أو رقم أرضي" onChange={(e) => change({ phone: e.target.value })} dir="ltr" />
          <SelectField label="نوع العقار" value={client.propertyType} emptyText="" options={PROPERTY_TYPE_LABELS} onChange={(value) => change({ propertyType: value })} />
          <TextField label="الحي / المنطقة" value={client.criteria.district ?? ''} onChange={(e) => setCriterion('district', e.target.value)} />
          <SelectField label="نوع المعاملة" value={client.type} emptyText="" options={TRANSACTION_LABELS} onChange={(value) => changeType(value as TransactionKind)} />
          {client.type === 'swap' && (
            <SelectField
              label="نوع البدل"
              value={client.criteria.swapMode ?? ''}
              emptyText="كلا النوعين"
              options={SWAP_MODES}
              hint="نطاق القيمة يخص العقار المطلوب. الفارق السعري ومن يدفعه يُتفق عليهما عند إغلاق الصفقة."
              onChange={(value) => setCriterion('swapMode', value)}
            />
          )}
          {client.type === 'rent' && (
            <SelectField
              label="نظام تسديد الإيجار"
              value={client.period}
              emptyText=""
              options={PERIOD_SELECT_LABELS}
              onChange={(value) => change({ period: value as Client['period'], min: '', max: '', priceAllowance: '' })}
            />
          )}
          {client.type === 'mortgage' && (
            <TextField label="مدة الرهن (سنوات)" placeholder="لا يشترط" value={client.criteria.mortgageYears ?? ''} onChange={(e) => setCriterion('mortgageYears', e.target.value)} />
          )}
          <TextField label={`${label} من (د.ع)`} value={client.min} hint="اتركه فارغاً لعرض كل الأسعار حتى الحد الأعلى." inputMode="decimal" invalid={marked === 'min' ? formError : null} onChange={(e) => change({ min: e.target.value })} />
          <TextField
            label={`${label} إلى (د.ع)`}
            required
            value={client.max}
            invalid={marked === 'max' ? formError : null}
            inputMode="decimal"
            hint={client.type === 'rent' ? `الميزانية عن فترة ${PERIOD_SELECT_LABELS[client.period]}؛ تغيير الفترة يتطلب إدخال الميزانية مجدداً.` : undefined}
            onChange={(e) => change({ max: e.target.value })}
          />
          <TextField label="أقصى مساحة (م²)" value={client.maxArea} invalid={marked === 'maxArea' ? formError : null} hint="مثال: 300 تعني لا تزيد على 300 م²، إلا ضمن هامش المساحة." onChange={(e) => change({ maxArea: e.target.value })} />
          <TextField label="هامش السعر (د.ع)" value={client.priceAllowance ?? ''} hint="الزيادة المقبولة فوق الميزانية. صفر يعني عدم تجاوزها." inputMode="decimal" onChange={(e) => change({ priceAllowance: e.target.value })} />
          <TextField label="هامش المساحة (م²)" placeholder="0" value={client.areaAllowance ?? ''} hint="مثال: 200 م² مع هامش 50 تعني حتى 250 م²." onChange={(e) => change({ areaAllowance: e.target.value })} />
        </div>
        {preview && (
          <p className="budget-preview" role="status">
            {preview}
          </p>
        )}
        <RequestCriteria criteria={client.criteria} onChange={setCriterion} />
        <p className="clients-hint">للمكتب فقط: لا تظهر في رسالة واتساب أو أي نص يُرسل للزبون.</p>
        <TextArea label="ملاحظات داخلية" value={client.notes ?? ''} error={fieldErrors.notes} hint="اختياري؛ تظهر في قائمة الطلبات ويُبحث بها." onChange={(value) => change({ notes: value })} />
        {twinWarning && <Alert tone="info">{twinWarning}</Alert>}
        {formError && <Alert>{formError}</Alert>}
        <div className="dialog-actions">
          <Button tone="ghost" onClick={requestClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy}>
            حفظ الطلب
          </Button>
        </div>
      </Form>
      {confirmation}
    </Dialog>
  );
}
