import type { PageProps } from '../frame/pages';
import { FinancePage } from '../deals/FinancePage';
import { reloadAfterChange } from '../properties/propertyStore';

/** What the workspace hands the finance page beyond the frame's page props. */
interface FinanceHooks {
  focusProperty?: string | null;
  openEditor?: (propertyId: string) => void;
}

/** The finance page of the workspace; a property returned to the listings reloads the directory. */
export default function Finance(props: PageProps & FinanceHooks) {
  return (
    <FinancePage
      openPage={props.openPage}
      notify={props.notify}
      focusProperty={props.focusProperty ?? null}
      onOpenEditor={props.openEditor}
      onPropertyChanged={() => void reloadAfterChange(props)}
    />
  );
}
