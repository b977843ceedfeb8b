import { useEffect, useRef, useState } from 'react';
import { setReauthorizeHandler } from '../backend';
import { AccessDialog } from './AccessDialog';

/**
 * Always mounted in the workspace: when a money operation is refused because
 * the finance grant ran out, it asks for the office code again and tells the
 * client whether to repeat the operation.
 */
export function FinanceReauthDialog() {
  const [open, setOpen] = useState(false);
  const pending = useRef<((accepted: boolean) => void) | null>(null);
  const settleRef = useRef<(accepted: boolean) => void>(() => undefined);

  useEffect(() => {
    const settle = (accepted: boolean) => {
      const resolve = pending.current;
      pending.current = null;
      setOpen(false);
      resolve?.(accepted);
    };
    const remove = setReauthorizeHandler(
      () =>
        new Promise<boolean>((resolve) => {
          pending.current = resolve;
          setOpen(true);
        }),
    );
    settleRef.current = settle;
    return () => {
      remove();
      const resolve = pending.current;
      pending.current = null;
      resolve?.(false);
    };
  }, []);

  if (!open) return null;
  return (
    <AccessDialog
      scope="finance"
      title="انتهت مهلة السعي والمقبوضات"
      lead="مرّت 10 دقائق بلا استخدام. أدخل رمز المكتب ليُحفظ ما كتبته."
      onSuccess={() => settleRef.current(true)}
      onClose={() => settleRef.current(false)}
    />
  );
}
