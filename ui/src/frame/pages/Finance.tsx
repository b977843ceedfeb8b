import type { PageProps } from '../pages';
import { FinancePage } from '../../deals/FinancePage';

/** The finance page of the workspace. */
export default function Finance(props: PageProps) {
  return <FinancePage openPage={props.openPage} notify={props.notify} />;
}
