import type { PageProps } from '../pages';
import { ClientsPage } from '../../clients/ClientsPage';

/** The clients' requests page. */
export default function Clients(props: PageProps) {
  return <ClientsPage page={props} />;
}
