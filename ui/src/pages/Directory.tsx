import type { PageProps } from '../frame/pages';
import { PropertiesPage } from './PropertiesPage';
import { returnedEditOf } from '../properties/returnedEdit';

/** The directory of listed properties; a property just returned from the finance page opens in the editor. */
export default function Directory(props: PageProps & { pageRequest?: string | null }) {
  return <PropertiesPage archived={false} page={props} returnedEdit={returnedEditOf(props.pageRequest)} />;
}
