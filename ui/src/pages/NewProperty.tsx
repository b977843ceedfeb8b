import type { PageProps } from '../frame/pages';
import { NewPropertyPage } from '../properties/NewPropertyPage';

/** The page behind "إضافة عقار". */
export default function NewProperty(props: PageProps) {
  return <NewPropertyPage {...props} />;
}
