import type { PageProps } from '../pages';
import { PropertiesPage } from '../../properties/PropertiesPage';

/** The directory of listed properties. */
export default function Directory(props: PageProps) {
  return <PropertiesPage archived={false} page={props} />;
}
