import type { PageProps } from '../frame/pages';
import { ClientsPage } from '../clients/ClientsPage';

/** The clients' requests page; "new-request" opens it on a new request's form. */
export default function Clients(props: PageProps & { pageRequest?: string | null }) {
  return <ClientsPage page={props} startNew={props.pageRequest === 'new-request'} />;
}
