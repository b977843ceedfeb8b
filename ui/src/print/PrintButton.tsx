import { Button, type ButtonProps } from '../components/Button';

/**
 * The button that starts a print (a receipt, the property sheet). It carries
 * the mark by which Ctrl/Cmd+P finds it in the topmost dialog
 * (`data-print-button`, frame/keyboard), so every print is reached by the
 * key the same way.
 */
export function PrintButton(props: ButtonProps) {
  return <Button {...props} data-print-button="" />;
}
