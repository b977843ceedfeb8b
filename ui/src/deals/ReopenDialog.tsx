/** After a return, the offer to reopen the ended request of the deal's party. */
import { useState } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { Alert } from '../components/containers';
import { phoneLocalForm } from '../rules/phone';
import { failureText } from '../text/failure';
import { type Deal } from './model';

export interface ReopenOffer {
  client: Record<string, unknown>;
  name: string;
  other: string | null;
}

/** An ended request of the deal's party for the same transaction, and another open one on the same phone. */
export async function reopenOffer(deal: Deal): Promise<ReopenOffer | null> {
  const raw = await backendClient.clients();
  const list = (Array.isArray(raw) ? raw : Array.isArray((raw as { clients?: unknown })?.clients) ? (raw as { clients: unknown[] }).clients : []) as Record<string, unknown>[];
  const phone = phoneLocalForm(deal.phone);
  if (phone === null) return null;
  const samePhone = (client: Record<string, unknown>) => typeof client.phone === 'string' && phoneLocalForm(client.phone) === phone;
  const ended = list.find((client) => client.active === false && client.type === deal.type && samePhone(client));
  if (!ended) return null;
  const other = list.find((client) => client !== ended && client.active === true && samePhone(client));
  return { client: ended, name: String(ended.name ?? ''), other: other ? String(other.name ?? '') : null };
}

export function ReopenDialog({ offer, onClose, onReopened }: { offer: ReopenOffer; onClose: () => void; onReopened: (notice: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reopen = async () => {
    setBusy(true);
    setError(null);
    try {
      await backendClient.saveClient({ ...offer.client, active: true });
      setBusy(false);
      onReopened(`أُعيد فتح طلب ${offer.name}.`);
    } catch (failure) {
      setBusy(false);
      setError(failureText(failure));
    }
  };
  return (
    <Dialog title="إعادة فتح طلب الزبون؟" onClose={onClose} busy={busy}>
      <p>{`أُعيد العقار للمعروض. طلب ${offer.name} منتهٍ منذ الصفقة؛ إعادة فتحه تعيده إلى المطابقات.`}</p>
      {offer.other !== null && <p className="warning">{`يوجد طلب مفتوح لهذا الرقم باسم «${offer.other}». إعادة الفتح تجعل للرقم طلبين مفتوحين.`}</p>}
      {error && <Alert>{error}</Alert>}
      <div className="dialog-actions">
        <Button tone="primary" busy={busy} onClick={() => void reopen()}>
          إعادة الفتح
        </Button>
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          إبقاء الطلب منتهياً
        </Button>
      </div>
    </Dialog>
  );
}
