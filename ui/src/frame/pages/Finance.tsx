import type { PageProps } from '../pages';
import { FinancePage } from '../../deals/FinancePage';
import { reloadAfterChange } from '../../properties/propertyStore';

/** The finance page of the workspace; a property returned to the listings reloads the directory. */
export default function Finance(props: PageProps) {
  return <FinancePage openPage={props.openPage} notify={props.notify} onPropertyChanged={() => void reloadAfterChange(props)} />;
}
