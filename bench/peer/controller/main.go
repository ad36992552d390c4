// The Go peer of kelp-ctrl for bench/side_by_side.sh: the same reconcile outline for
// UpdatablePods on controller-runtime with its defaults (typed Pod cache, protobuf for built-in
// kinds, unstructured UpdatablePods served from the cache too). controller-runtime leaves the
// client-side rate limit off by default (relying on the API server's priority and fairness);
// --kube-api-qps and --kube-api-burst set one, which each REST client (one per resource type)
// then applies on its own.
//
//	create the target pod (same namespace and name) with a controller reference when missing;
//	pin: once the pod runs, record its node in spec.nodeName and the node label;
//	patch the pod's labels, annotations and container images in place when they differ;
//	mirror the pod's status into the UpdatablePod's status subresource when it changed.
package main

import (
	"context"
	"flag"
	"os"
	"strconv"
	"time"

	corev1 "k8s.io/api/core/v1"
	"k8s.io/apimachinery/pkg/api/equality"
	apierrors "k8s.io/apimachinery/pkg/api/errors"
	"k8s.io/apimachinery/pkg/apis/meta/v1/unstructured"
	"k8s.io/apimachinery/pkg/runtime"
	"k8s.io/apimachinery/pkg/runtime/schema"
	clientgoscheme "k8s.io/client-go/kubernetes/scheme"
	ctrl "sigs.k8s.io/controller-runtime"
	"sigs.k8s.io/controller-runtime/pkg/client"
	"sigs.k8s.io/controller-runtime/pkg/controller/controllerutil"
	"sigs.k8s.io/controller-runtime/pkg/log/zap"
	metricsserver "sigs.k8s.io/controller-runtime/pkg/metrics/server"
)

var upodGVK = schema.GroupVersionKind{Group: "kelp.io", Version: "v1", Kind: "UpdatablePod"}

// The label that records the node an UpdatablePod is pinned to.
const nodeNameLabel = "kelp.kelp.io/spec.nodeName"

func newUpod() *unstructured.Unstructured {
	u := &unstructured.Unstructured{}
	u.SetGroupVersionKind(upodGVK)
	return u
}

type reconciler struct {
	client.Client
	reader  client.Reader // the API server itself, for the check before a create
	scheme  *runtime.Scheme
	requeue time.Duration
}

func (r *reconciler) Reconcile(ctx context.Context, req ctrl.Request) (ctrl.Result, error) {
	up := newUpod()
	if err := r.Get(ctx, req.NamespacedName, up); err != nil {
		return ctrl.Result{}, client.IgnoreNotFound(err)
	}
	spec, err := podSpecOf(up)
	if err != nil {
		return ctrl.Result{}, err
	}

	var pod corev1.Pod
	if err := r.Get(ctx, req.NamespacedName, &pod); apierrors.IsNotFound(err) {
		return ctrl.Result{}, r.createTarget(ctx, up, spec)
	} else if err != nil {
		return ctrl.Result{}, err
	}

	if err := r.pin(ctx, up, spec, &pod); err != nil {
		return ctrl.Result{}, err
	}
	if err := r.patchInPlace(ctx, up, spec, &pod); err != nil {
		return ctrl.Result{}, err
	}
	if err := r.mirrorStatus(ctx, up, &pod); err != nil {
		return ctrl.Result{}, err
	}
	return ctrl.Result{RequeueAfter: r.requeue}, nil
}

func podSpecOf(up *unstructured.Unstructured) (corev1.PodSpec, error) {
	var spec corev1.PodSpec
	raw, _, _ := unstructured.NestedMap(up.Object, "spec")
	err := runtime.DefaultUnstructuredConverter.FromUnstructured(raw, &spec)
	return spec, err
}

// createTarget makes the pod, unless the UpdatablePod is going away: the API server must still
// have it as the cache does.
func (r *reconciler) createTarget(ctx context.Context, up *unstructured.Unstructured, spec corev1.PodSpec) error {
	if up.GetDeletionTimestamp() != nil {
		return nil
	}
	live := newUpod()
	if err := r.reader.Get(ctx, client.ObjectKeyFromObject(up), live); err != nil {
		return client.IgnoreNotFound(err)
	}
	if live.GetUID() != up.GetUID() || live.GetDeletionTimestamp() != nil {
		return nil
	}
	pod := &corev1.Pod{Spec: spec}
	pod.Namespace, pod.Name = up.GetNamespace(), up.GetName()
	pod.Labels, pod.Annotations = up.GetLabels(), up.GetAnnotations()
	if err := controllerutil.SetControllerReference(up, pod, r.scheme); err != nil {
		return err
	}
	return client.IgnoreAlreadyExists(r.Create(ctx, pod))
}

// pin records the node of a running pod in the UpdatablePod, so that a rebuilt pod returns there.
func (r *reconciler) pin(ctx context.Context, up *unstructured.Unstructured, spec corev1.PodSpec, pod *corev1.Pod) error {
	node := spec.NodeName
	if node == "" && pod.Status.Phase == corev1.PodRunning {
		node = pod.Spec.NodeName
	}
	labels := up.GetLabels()
	if value, ok := labels[nodeNameLabel]; ok && value == node && node == spec.NodeName {
		return nil
	}
	before := up.DeepCopy()
	if labels == nil {
		labels = map[string]string{}
	}
	labels[nodeNameLabel] = node
	up.SetLabels(labels)
	if node != "" {
		if err := unstructured.SetNestedField(up.Object, node, "spec", "nodeName"); err != nil {
			return err
		}
	}
	return r.Patch(ctx, up, client.MergeFrom(before))
}

// patchInPlace brings the pod's labels, annotations and images to the UpdatablePod's; keys the
// UpdatablePod does not name are left alone.
func (r *reconciler) patchInPlace(ctx context.Context, up *unstructured.Unstructured, spec corev1.PodSpec, pod *corev1.Pod) error {
	before := pod.DeepCopy()
	changed := mergeMap(&pod.Labels, up.GetLabels())
	changed = mergeMap(&pod.Annotations, up.GetAnnotations()) || changed
	changed = mergeImages(pod.Spec.Containers, spec.Containers) || changed
	changed = mergeImages(pod.Spec.InitContainers, spec.InitContainers) || changed
	if !changed {
		return nil
	}
	return r.Patch(ctx, pod, client.StrategicMergeFrom(before))
}

func mergeMap(dst *map[string]string, src map[string]string) bool {
	changed := false
	for k, v := range src {
		if old, ok := (*dst)[k]; ok && old == v {
			continue
		}
		if *dst == nil {
			*dst = map[string]string{}
		}
		(*dst)[k] = v
		changed = true
	}
	return changed
}

func mergeImages(dst, src []corev1.Container) bool {
	changed := false
	for _, want := range src {
		for i := range dst {
			if dst[i].Name == want.Name && want.Image != "" && dst[i].Image != want.Image {
				dst[i].Image = want.Image
				changed = true
			}
		}
	}
	return changed
}

// mirrorStatus copies the pod's status, with the ready/total and restart summary and the
// generation acted on, into the UpdatablePod's status when it differs.
func (r *reconciler) mirrorStatus(ctx context.Context, up *unstructured.Unstructured, pod *corev1.Pod) error {
	status, err := runtime.DefaultUnstructuredConverter.ToUnstructured(&pod.Status)
	if err != nil {
		return err
	}
	ready, restarts := 0, int64(0)
	for _, c := range pod.Status.ContainerStatuses {
		if c.Ready {
			ready++
		}
		restarts += int64(c.RestartCount)
	}
	if n := len(pod.Status.ContainerStatuses); n > 0 {
		status["readyContainers"] = strconv.Itoa(ready) + "/" + strconv.Itoa(n)
	}
	if restarts > 0 {
		status["restarts"] = restarts
	}
	status["observedGeneration"] = up.GetGeneration()
	dropNulls(status)
	if current, _, _ := unstructured.NestedMap(up.Object, "status"); equality.Semantic.DeepEqual(current, status) {
		return nil
	}
	before := up.DeepCopy()
	up.Object["status"] = status
	return r.Status().Patch(ctx, up, client.MergeFrom(before))
}

// dropNulls removes the null values the API server prunes from custom resources, so that a
// mirrored status compares equal to the stored one.
func dropNulls(m map[string]any) {
	for k, v := range m {
		switch v := v.(type) {
		case nil:
			delete(m, k)
		case map[string]any:
			dropNulls(v)
		case []any:
			for _, item := range v {
				if item, ok := item.(map[string]any); ok {
					dropNulls(item)
				}
			}
		}
	}
}

func main() {
	var metricsAddr string
	var requeue time.Duration
	var qps float64
	var burst int
	flag.StringVar(&metricsAddr, "metrics-bind-address", ":8080", "address of the metrics endpoint")
	flag.DurationVar(&requeue, "requeue", 5*time.Minute, "period after which a reconciled UpdatablePod is looked at again")
	flag.Float64Var(&qps, "kube-api-qps", 0, "client-side rate limit in requests per second of each REST client; 0 keeps controller-runtime's default (off)")
	flag.IntVar(&burst, "kube-api-burst", 0, "burst of the client-side rate limit (with --kube-api-qps)")
	opts := zap.Options{}
	opts.BindFlags(flag.CommandLine)
	flag.Parse()
	ctrl.SetLogger(zap.New(zap.UseFlagOptions(&opts)))
	log := ctrl.Log.WithName("peer")

	scheme := runtime.NewScheme()
	if err := clientgoscheme.AddToScheme(scheme); err != nil {
		log.Error(err, "scheme")
		os.Exit(1)
	}
	cfg := ctrl.GetConfigOrDie()
	if qps > 0 {
		cfg.QPS, cfg.Burst = float32(qps), burst
	}
	mgr, err := ctrl.NewManager(cfg, ctrl.Options{
		Scheme:                 scheme,
		Metrics:                metricsserver.Options{BindAddress: metricsAddr},
		HealthProbeBindAddress: "0",
		LeaderElection:         false,
		Client:                 client.Options{Cache: &client.CacheOptions{Unstructured: true}},
	})
	if err != nil {
		log.Error(err, "manager")
		os.Exit(1)
	}
	r := &reconciler{Client: mgr.GetClient(), reader: mgr.GetAPIReader(), scheme: scheme, requeue: requeue}
	if err := ctrl.NewControllerManagedBy(mgr).Named("updatablepod").For(newUpod()).Owns(&corev1.Pod{}).Complete(r); err != nil {
		log.Error(err, "controller")
		os.Exit(1)
	}
	if err := mgr.Start(ctrl.SetupSignalHandler()); err != nil {
		log.Error(err, "manager stopped")
		os.Exit(1)
	}
}
